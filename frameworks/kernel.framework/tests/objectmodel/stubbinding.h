// A static interface with one slot of each return kind, as the glue makes
// it: a static binding, client table, saved table and stand-by entries, and
// an implementation whose functions are listed in another order than the
// client's. Shared by the first-call tests and the concurrent first-call test.
#pragma once

#include <atomic>

#include "objectmodel/initializationfixture.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/standbyentry.h"

namespace tarvo::stubtest
{

struct ServiceTable
{
	void (*Reset)();
	void (*Free)(Int* block);
	Int (*Sum)(Int a, Int b, Int c, Int d, Int e, Int f, Int g, Float64 x1, Float64 x2, Float64 x3, Float64 x4, Float64 x5, Float64 x6,
		Float64 x7, Float64 x8, Float64 x9);
	Float64 (*Scale)(Float64 value, Int factor);
	const Int& (*Pick)(const Int& first, const Int* second, Bool takeSecond);
};

inline constexpr Int SLOT_COUNT = 5;
inline constexpr UInt HASHES[SLOT_COUNT] = {0x1001, 0x2002, 0x3003, 0x4004, 0x5005};

struct ServiceRecord
{
	static inline std::atomic<int> resets{0};
	static inline std::atomic<int> frees{0};
	static inline std::atomic<int> starts{0};
};

inline void RealReset()
{
	++ServiceRecord::resets;
}

inline void RealFree(Int* block)
{
	*block = 0;
	++ServiceRecord::frees;
}

inline Int RealSum(Int a, Int b, Int c, Int d, Int e, Int f, Int g, Float64 x1, Float64 x2, Float64 x3, Float64 x4, Float64 x5, Float64 x6,
	Float64 x7, Float64 x8, Float64 x9)
{
	return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + Int(x1 + 2 * x2 + 3 * x3 + 4 * x4 + 5 * x5 + 6 * x6 + 7 * x7 + 8 * x8 + 9 * x9);
}

inline Float64 RealScale(Float64 value, Int factor)
{
	return value * Float64(factor);
}

inline const Int& RealPick(const Int& first, const Int* second, Bool takeSecond)
{
	return takeSecond ? *second : first;
}

// One client of the interface: BINDING and TABLE must be static.
template <InterfaceBinding* BINDING, ServiceTable* TABLE>
struct StubClient
{
	static void FillEntries()
	{
		TABLE->Reset = &StandByEntry<BINDING, TABLE, 0, RETURNKIND::NONE, void()>::Call;
		TABLE->Free = &StandByEntry<BINDING, TABLE, 1, RETURNKIND::FREE, void(Int*)>::Call;
		TABLE->Sum = &StandByEntry<BINDING, TABLE, 2, RETURNKIND::VALUE,
			Int(Int, Int, Int, Int, Int, Int, Int, Float64, Float64, Float64, Float64, Float64, Float64, Float64, Float64, Float64)>::Call;
		TABLE->Scale = &StandByEntry<BINDING, TABLE, 3, RETURNKIND::FLOAT, Float64(Float64, Int)>::Call;
		TABLE->Pick = &StandByEntry<BINDING, TABLE, 4, RETURNKIND::CONSTREF, const Int&(const Int&, const Int*, Bool)>::Call;
	}

	static void Register(const char* id, TranslationUnitEntity& unit, MethodSlot* saved, UInt* hashes)
	{
		RegisterInterfaceBinding(BINDING, id, TABLE, saved, hashes, SLOT_COUNT, [](UInt* out) {
			for (Int i = 0; i < SLOT_COUNT; ++i)
				out[i] = HASHES[i];
		}, [](FillFunction, void*) -> Bool { return true; }, nullptr, &unit, 0);
		FillEntries();
	}
};

// The implementation lists its functions in reverse order.
inline InterfaceImplementation& DefineService(testkit::TestModuleBuilder& builder, TranslationUnitEntity& unit, const std::string& id)
{
	static MethodSlot functions[SLOT_COUNT] = {reinterpret_cast<MethodSlot>(&RealPick), reinterpret_cast<MethodSlot>(&RealScale),
		reinterpret_cast<MethodSlot>(&RealSum), reinterpret_cast<MethodSlot>(&RealFree), reinterpret_cast<MethodSlot>(&RealReset)};
	static UInt hashes[SLOT_COUNT] = {HASHES[4], HASHES[3], HASHES[2], HASHES[1], HASHES[0]};
	InterfaceImplementation& implementation = builder.DefineImplementation(unit, id, "ServiceImpl", SLOT_COUNT);
	implementation._functions = functions;
	implementation._methodHashes = hashes;
	implementation._start = [](InterfaceImplementation*) -> InterfaceStart {
		++ServiceRecord::starts;
		return {nullptr, nullptr};
	};
	return implementation;
}

// Registers a module with a client unit of CLIENT and, when asked, a unit
// defining the implementation; then makes its group the one being initialised.
class StubFixture : public initializationtest::InitializationFixture
{
public:
	template <typename CLIENT>
	ModuleEntity& StartService(const char* id, MethodSlot* saved, UInt* hashes, Bool withImplementation)
	{
		ModuleEntity& module = Module("test.client");
		TranslationUnitEntity& client = _builder.AddUnit(module, "client");
		CLIENT::Register(id, client, saved, hashes);
		if (withImplementation)
			DefineService(_builder, _builder.AddUnit(module, "service"), id);
		EXPECT_TRUE(RegisterAll({&module}));
		GetObjectSystemState()._running = true;
		GetObjectSystemState()._currentModule = &module;
		return module;
	}
};

} // namespace tarvo::stubtest
