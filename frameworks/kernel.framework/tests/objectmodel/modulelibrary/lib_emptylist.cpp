// A shared library whose module list word is null.
extern "C"
{
__attribute__((visibility("default"))) void* g_privateModules = nullptr;
}
