// A small shared library for the symbol lookup: one exported C function, and
// one hidden C++ function that only the file's own symbol table names. Built
// once as it is and once stripped of that table.
namespace symbolprobe
{

__attribute__((noinline)) int Hidden(int value)
{
	return value * 5 + 2;
}

} // namespace symbolprobe

extern "C" __attribute__((visibility("default"), noinline)) int symbolprobe_plain(int value)
{
	return value * 7 + 3;
}

// Where the hidden function lies, for the test to look up.
extern "C" __attribute__((visibility("default"))) void* symbolprobe_hidden_address()
{
	return reinterpret_cast<void*>(&symbolprobe::Hidden);
}
