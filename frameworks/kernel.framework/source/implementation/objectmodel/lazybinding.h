// Lazy binding: before a module is registered every empty slot of its client
// tables gets the compile-time typed stand-by entry that the glue made for
// it, so each slot is callable from then on; the first call binds the
// interface or gives the slot's null result. The tables with their entries in
// place are saved, so that the tear-down can put them back.
#pragma once

#include "tarvo/interfacebinding.h"

namespace tarvo
{

// The kernel's fill, handed to every binding's table initialiser: writes
// entries[k] into each empty slot k whose kind is not 5; filled slots stay.
// An empty kind-5 slot, or an empty slot without an entry, is a glue fault
// and is reported.
Bool FillStandByEntries(InterfaceBinding* binding, MethodSlot* firstSlot, const UInt8* returnKinds, Int count, const MethodSlot* entries);

// True when the module's tables are prepared (now or before); false when a
// table initialiser failed.
Bool PrepareModuleStubs(ModuleEntity* module);

} // namespace tarvo
