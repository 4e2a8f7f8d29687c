/*
 * Answers the two terminal options itself and otherwise hands the run to Qt and CKorvaluneApp.
 * InitInstance then decides whether the event loop starts or the program ends at once with the
 * exit code it filled in.
 */
#include "korvalune_app.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

const char* const kHelp
    = "Usage: korvalune [FIELD.kvf]\n"
      "       korvalune /p FIELD.kvf\n"
      "       korvalune /pt FIELD.kvf PRINTER DRIVER PORT\n"
      "Opens the desktop program (in Dutch) on a new field, or on the field file given. A\n"
      "relative piece-file name that the field stores is looked up in the working directory\n"
      "first, then beside the field file. The program searches every exact cover of the\n"
      "field's free cells by the pieces, draws the solutions as it finds them and writes the\n"
      "report korvaluneWWHH.opl and the solutions file korvaluneWWHH.opb in the working\n"
      "directory.\n"
      "\n"
      "Options:\n"
      "  /p FIELD.kvf         print the field on the default printer, then end\n"
      "  /pt FIELD.kvf PRINTER DRIVER PORT\n"
      "                       print the field on the printer named PRINTER, then end\n"
      "  /Unregister          remove the program's settings and the desktop entry, the\n"
      "                       MIME type and the icons it wrote for the user, then end\n"
      "  -h, --help           show this text\n"
      "  --version            show the version\n"
      "\n"
      "Options start with '/' or '-', in any case; an option it does not know is passed over.\n"
      "Exit status: 0 the program ended normally, 1 a field that could not be opened or\n"
      "printed.\n";

} // namespace

int main(int argc, char** argv)
{
    // Answered on the terminal, before any window or display is needed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            // The text may still sit in the stdio buffer, so the flush is what shows a failed
            // write, such as a full disk behind a redirect, and turns it into exit status 1.
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            // KV_VERSION has to be a macro for a string literal, because the three parts are
            // joined at compile time.
            std::fputs("korvalune " KV_VERSION "\n", stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    QApplication application(argc, argv);
    // Declared after the QApplication and so destroyed before it: the main window that this object
    // owns must be gone while Qt's application object still exists.
    CKorvaluneApp app;
    int exitCode = 0;
    // mid(1) drops the program name, so InitInstance sees the real arguments only.
    if (!app.InitInstance(QCoreApplication::arguments().mid(1), exitCode))
        return exitCode;
    return QApplication::exec();
}
