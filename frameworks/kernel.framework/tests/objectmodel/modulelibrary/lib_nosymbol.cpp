// A shared library without a module list.
extern "C" __attribute__((visibility("default"))) int tarvoTestValue()
{
	return 7;
}
