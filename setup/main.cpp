#include <limits.h>
#include <unistd.h>

#include <new>

#include "Setup.h"
#include "sys_linux/chooser.h"

int main(int, char**)
{
	// The chooser's own path: argv[0] may be relative or a bare name.
	char path[PATH_MAX];
	const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
	if (length <= 0)
		return 0;
	path[length] = 0;
	try
	{
		if (!setup::Init(path))
			return 0;
		return setup::RunChooser();
	}
	catch (const std::bad_alloc&)
	{
		// Shows nothing, as every failure of the chooser.
		return 0;
	}
}
