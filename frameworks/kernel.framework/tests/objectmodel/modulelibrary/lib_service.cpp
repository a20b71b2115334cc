// A module library with one client table whose stand-by entries are this
// library's own, compiled against its own copy of the core.
#include "tarvo/standbyentry.h"

namespace tarvo::test
{
constinit ModuleEntity serviceModule{};
}

TARVO_TRANSLATION_UNIT(tarvo::test::serviceModule)

namespace
{

using namespace tarvo;

struct ServiceTable
{
	Int (*Add)(Int a, Int b);
	Float64 (*Ratio)(Float64 value);
};

constexpr Int SLOTS = 2;
constexpr UInt8 RETURN_KINDS[SLOTS] = {2, 3};

ServiceTable table{};
MethodSlot saved[SLOTS]{};
UInt hashes[SLOTS]{};
InterfaceBinding binding{};

const MethodSlot ENTRIES[SLOTS] = {StandByEntry<&binding, &table, 0, RETURNKIND::VALUE, Int(Int, Int)>::GetEntry(),
	StandByEntry<&binding, &table, 1, RETURNKIND::FLOAT, Float64(Float64)>::GetEntry()};

Bool FillTable(FillFunction fill, void* clientTable)
{
	return fill(&binding, static_cast<MethodSlot*>(clientTable), RETURN_KINDS, SLOTS, ENTRIES);
}

const bool registered = [] {
	DefineModule(&test::serviceModule, "net.tarvo.test.servicelibrary", &PRIVATE_TARVO_UNIT, 0);
	RegisterInterfaceBinding(&binding, "test.LibraryService#1", &table, saved, hashes, SLOTS, [](UInt*) {}, &FillTable, nullptr,
		&PRIVATE_TARVO_UNIT, 0);
	return true;
}();

} // namespace
