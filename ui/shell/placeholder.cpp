// Replaced by the application shell.
namespace kv {
int UiPlaceholder() { return 0; }
}
