// Exports nothing of its own.
namespace
{
[[maybe_unused]] int unused = 0;
}
