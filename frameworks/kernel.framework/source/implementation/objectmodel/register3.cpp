// Kernel registration unit 3: declaration references of its headers, the I/O browse classes and handlers, and the time-zone offsets.
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/kernelregistration.h"

TARVO_REGISTRATION_UNIT()

namespace
{

using namespace tarvo;

// Declared ahead of the flag that fills it, because the dynamic initialisers of one translation
// unit run in order of declaration.
EntityReference wrappedStream;
// The comma expression turns the call into a Bool initialiser, so the reference is entered while
// static initialisation runs.
const bool referenced = (ReferenceComponent(&wrappedStream, "tarvo.WrappedStreamComponent", "tarvo/wrappedstream", &PRIVATE_TARVO_UNIT, true), true);

// The lambda runs once, at static initialisation, and copies the values by position, so their
// order must match the indices that readers of registerTimeZoneOffsets use.
const bool timeZonesSet = [] {
	const Float64 offsets[REGISTER_TIME_ZONE_COUNT] = {3600.0, 7200.0, -28800.0, -25200.0, -3600.0, -32400.0};
	for (Int i = 0; i < REGISTER_TIME_ZONE_COUNT; ++i)
		registerTimeZoneOffsets[i] = offsets[i];
	return true;
}();

PublishedEntity fileBrowseClass(&PRIVATE_TARVO_UNIT, Id("tarvo.IoFileBrowseClass"));
PublishedEntity fileHandler(&PRIVATE_TARVO_UNIT, "tarvo.IoHandlers", "file");
PublishedEntity relativeHandler(&PRIVATE_TARVO_UNIT, "tarvo.IoHandlers", "relative");
PublishedEntity authorityHandler(&PRIVATE_TARVO_UNIT, "tarvo.IoHandlers", "authority");
PublishedEntity volumeBrowseClass(&PRIVATE_TARVO_UNIT, Id("tarvo.IoVolumeBrowseClass"));

const Id frameworkIds[KERNEL_DEPENDENCY_COUNT] = TARVO_KERNEL_DEPENDENCY_IDS;
const bool dependenciesStored = (StoreKernelDependencies(frameworkIds), true);

} // namespace
