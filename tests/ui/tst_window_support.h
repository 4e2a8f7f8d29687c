#pragma once

// Shared by the window tests: a private settings and data home per test program (tests run in
// parallel), a status line that records every pane, modal boxes answered from a timer so that
// no test can hang, and small files written with the program's own code.

#include "core/field/app_state.h"
#include "core/field/field_record.h"
#include "core/field/hex_geometry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kvtest {

// Points the settings and the user's data directory into a temporary directory; call from
// initMain, before the application object exists.
inline void UsePrivateHome()
{
    static QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = home.path() + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(
            runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

inline QString SourceDir()
{
    const QString fromEnvironment = qEnvironmentVariable("KV_SOURCE_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
#ifdef KV_SOURCE_DIR
    return QStringLiteral(KV_SOURCE_DIR);
#else
    return QString();
#endif
}

inline QColor Rgb(kv::COLORREF colour)
{
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
        static_cast<int>((colour >> 16) & 0xFF));
}

// Records every pane written through SetStatusText and SetStatusPaneText.
class StatusRecorder : public kv::StatusLine
{
public:
    StatusRecorder()
        : previous_(kv::CurrentStatusLine())
    {
        kv::SetStatusLine(this);
    }
    ~StatusRecorder() override { kv::SetStatusLine(previous_); }
    StatusRecorder(const StatusRecorder&) = delete;
    StatusRecorder& operator=(const StatusRecorder&) = delete;

    void SetPaneText(int pane, const std::string& text) override
    {
        panes[pane] = text;
        history.push_back({ pane, text });
        if (previous_)
            previous_->SetPaneText(pane, text);
    }

    std::map<int, std::string> panes;
    std::vector<std::pair<int, std::string>> history;

private:
    kv::StatusLine* previous_;
};

// What a modal box showed before it was answered.
struct SeenBox
{
    QString title;
    QString text;
    bool seen = false;
};

// Polls for the next modal widget; hands it to `action` (which must close it), or closes every
// modal widget after `timeoutMs` so the modal loop returns and the test fails on its checks.
inline void WhenModal(std::function<void(QWidget*)> action, int timeoutMs = 10000)
{
    auto* timer = new QTimer(qApp);
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, waited, action, timeoutMs] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            action(modal);
            return;
        }
        *waited += 5;
        if (*waited >= timeoutMs) {
            timer->stop();
            timer->deleteLater();
            while (QWidget* open = QApplication::activeModalWidget())
                open->close();
        }
    });
    timer->start(5);
}

// Answers the next message box with `button`, recording what it said.
inline std::shared_ptr<SeenBox> AnswerMessageBox(
    QMessageBox::StandardButton button = QMessageBox::Ok, int timeoutMs = 10000)
{
    auto seen = std::make_shared<SeenBox>();
    WhenModal(
        [seen, button](QWidget* modal) {
            seen->seen = true;
            seen->title = modal->windowTitle();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen->text = box->text();
                if (QAbstractButton* answer = box->button(button)) {
                    answer->click();
                    return;
                }
            }
            modal->close();
        },
        timeoutMs);
    return seen;
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool WriteField(const QString& path, const kv::FieldRecord& field)
{
    const auto bytes = kv::EncodeFieldRecord(field);
    return WriteBytes(path,
        QByteArray(
            reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

// The cell centre of (i, j) for metrics m.
inline QPoint CellCentre(const kv::FieldMetrics& m, int column, int row)
{
    const auto corners = kv::CellPolygon(m, column, row);
    return QPoint(corners[0].x + m.halfSize, corners[0].y + m.hexHeight);
}

} // namespace kvtest
