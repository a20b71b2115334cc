// TARVO-Inst: keeps the marker, runs the host and always ends the kernel.
#include "hostmain.h"
#include "implementation/objectmodel/kernelstart.h"

int main(int argc, char** argv)
{
	tarvo::CheckExecutableMarker("");
	const tarvo::Int code = tarvo::HostMain(argc, argv);
	tarvo::TarvoEnd();
	return static_cast<int>(code);
}
