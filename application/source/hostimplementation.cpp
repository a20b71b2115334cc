/*
 * Copies the caller's slot pointer, hashes, names and start and stop callbacks into an
 * implementation record, and only then defines that record as an INTERFACE entity under the
 * interface id, in the caller's unit.
 */
#include "hostimplementation.h"

namespace tarvo
{

void DefineHostImplementation(InterfaceImplementation& record, MethodSlot* slots, const UInt* hashes, Int slotCount,
	const HostImplementationNames& names, InterfaceStartFunction start, InterfaceStopFunction stop, TranslationUnitEntity* unit,
	const char* unitPath)
{
	record._configurationKey = names._configurationKey;
	record._implementationName = names._implementationName;
	record._functions = slots;
	record._methodHashes = hashes;
	record._slotCount = slotCount;
	record._start = start;
	record._stop = stop;
	DefineEntity(&record, EntityBase::KIND::INTERFACE, Id(names._interfaceId), unit, unitPath, 0);
}

} // namespace tarvo
