// The glue of the core's static interfaces through the states of a client
// table: empty, initialised, bound, unresolvable and after shut-down. The
// kernel's fill and binding are doubles here; the interfaces are real ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "debugoutputfixture.h"
#include "tarvo/coredeclarationtable.h"
#include "tarvo/nullvalues.h"
#include "tarvo/registrationunit.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo
{
namespace
{

// Record of one fill call, taken before fill writes any slot, so a test can see what the
// initialiser had stored by then.
struct FillCall
{
	InterfaceBinding* _binding;
	MethodSlot* _first;
	std::vector<UInt8> _kinds;
	// Slots of kind 5 that held no wrapper when fill ran.
	Int _emptyWrapperSlots;
};

std::vector<FillCall> fillCalls;
// The fill call (counted from 1) that fails; 0: none does.
Int failingFill = 0;

// The kernel's fill, as the glue relies on it: empty slots get their entry.
Bool FillDouble(InterfaceBinding* binding, MethodSlot* first, const UInt8* kinds, Int count, const MethodSlot* entries)
{
	FillCall call{binding, first, std::vector<UInt8>(kinds, kinds + count), 0};
	for (Int k = 0; k < count; ++k)
		if (kinds[k] == 5 && !first[k])
			++call._emptyWrapperSlots;
	fillCalls.push_back(call);
	// The record is added first, so failingFill = 1 means the very first call. A failing call
	// returns before it writes any slot.
	if (Int(fillCalls.size()) == failingFill)
		return false;
	// Occupied slots are left alone. This keeps the wrappers that the initialiser stored earlier,
	// and it makes a repeated Start on a full table harmless to its entries.
	for (Int k = 0; k < count; ++k)
		if (!first[k])
			first[k] = entries[k];
	return true;
}

// The implementation of "tarvo.DataDescriptionInterface#1" a bound table reaches.
DataDescriptionObject* freedDescription = nullptr;
Int resets = 0;

void ImplFree(DataDescriptionObject* description)
{
	freedDescription = description;
}

Int ImplGetEntryCount(const DataDescriptionObject*)
{
	return 7;
}

Result<DataDescriptionEntryArray> ImplGetEntries(const DataDescriptionObject*)
{
	return {nullptr, {}};
}

// Gives back the object's own address as the string, which lets a test see that the argument came
// through. The result is only compared.
String* ImplToString(const DataDescriptionObject* description, const FormatStatement*)
{
	return reinterpret_cast<String*>(const_cast<DataDescriptionObject*>(description));
}

void ImplReset(DataDescriptionObject*)
{
	++resets;
}

// Looks the code up in the declaration table by interface and method name, so the tests hold no
// hash codes themselves. An unknown pair fails the test and gives 0.
UInt32 CodeOf(const char* interface, const char* name)
{
	for (const coredeclarations::MethodRow& row : coredeclarations::methods)
		if (std::strcmp(row._interface, interface) == 0 && std::strcmp(row._name, name) == 0)
			return row._code;
	ADD_FAILURE() << "no method " << name << " in " << interface;
	return 0;
}

// What the implementing side offers: function by code.
std::map<UInt, MethodSlot> implementation;
// The table that BindByHash writes to. Bind sets it; while it is null, BindByHash returns null and
// leaves every slot as it was.
InterfaceBinding* boundBinding = nullptr;

// The kernel's binding by hash codes: each client slot gets the function
// whose code equals the slot's code.
ErrorMarker BindByHash(EntityBase*, const Id*)
{
	if (!boundBinding)
		return nullptr;
	// Slots without a matching code keep their present function, so a test may implement only part
	// of an interface. With GetEntryCount alone in the map, one of the twelve slots changes and
	// eleven stay.
	MethodSlot* slots = boundBinding->GetSlots();
	for (Int k = 0; k < boundBinding->_slotCount; ++k)
	{
		const auto it = implementation.find(boundBinding->_methodHashes[k]);
		if (it != implementation.end())
			slots[k] = it->second;
	}
	return nullptr;
}

// Runs each test on the real static tables and puts them back afterwards. A test calls Start to
// initialise a table and save its copy, then Bind if its calls are to resolve, and ShutDown to
// return to the saved copy. Without Bind no interface has a definition, so calls take the
// unresolvable path or the interface's own defaults.
class InterfaceGlueTest : public testing::DebugOutputFixture
{
protected:
	InterfaceGlueTest() : _savedInitializer(coreFrameworkModule._initializer)
	{
		fillCalls.clear();
		failingFill = 0;
		freedDescription = nullptr;
		resets = 0;
		implementation.clear();
		boundBinding = nullptr;
		coreFrameworkModule._initializer = &BindByHash;
	}

	~InterfaceGlueTest() override
	{
		// The bindings are static and shared with the next test, so both the client table and the
		// saved table go back. The second loop is needed as well: reflectionMemberBinding is bound
		// in one test without being started, and its _definition would be left pointing into the
		// destroyed fixture.
		for (Saved& saved : _saved)
		{
			std::memcpy(saved._binding->GetClientTable(), saved._table.data(), saved._table.size() * sizeof(MethodSlot));
			std::memcpy(saved._binding->_savedTable, saved._savedTable.data(), saved._table.size() * sizeof(MethodSlot));
			saved._binding->_definition = nullptr;
		}
		for (InterfaceBinding* binding : _bound)
			binding->_definition = nullptr;
		coreFrameworkModule._initializer = _savedInitializer;
	}

	// The kernel's start for one binding: initialiser, then the saved copy.
	Bool Start(InterfaceBinding& binding)
	{
		// Keep must run before the initialiser, because it records the contents to which the
		// destructor returns.
		Keep(binding);
		const Bool result = binding._tableInitializer(&FillDouble, binding.GetClientTable());
		std::memcpy(binding._savedTable, binding.GetClientTable(), binding._slotCount * sizeof(MethodSlot));
		return result;
	}

	void Bind(InterfaceBinding& binding)
	{
		_bound.push_back(&binding);
		binding._definition = &_definition;
		boundBinding = &binding;
	}

	// The kernel's shut-down: resolution state cleared, saved table back.
	static void ShutDown(InterfaceBinding& binding)
	{
		binding._definition = nullptr;
		std::memcpy(binding.GetClientTable(), binding._savedTable, binding._slotCount * sizeof(MethodSlot));
	}

	// Runs the call; the text it printed.
	template <typename CALL>
	static std::string Output(CALL call)
	{
		testkit::StdoutCapture capture;
		call();
		return capture.Finish();
	}

	static std::string UnresolvableReport(const char* id)
	{
		// The text ends at the bracket, so the tests do not depend on what the stop line prints
		// after it.
		return std::string("Method invocation of unresolvable interface ") + id + "\nCRITICAL: Stop [";
	}

	static Bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

private:
	struct Saved
	{
		InterfaceBinding* _binding;
		std::vector<MethodSlot> _table;
		std::vector<MethodSlot> _savedTable;
	};

	void Keep(InterfaceBinding& binding)
	{
		// Only the state before the first Start counts. A later Start of the same binding finds
		// the table already changed, and saving that would carry it over into the next test.
		for (const Saved& saved : _saved)
			if (saved._binding == &binding)
				return;
		MethodSlot* slots = binding.GetSlots();
		_saved.push_back({&binding, std::vector<MethodSlot>(slots, slots + binding._slotCount),
			std::vector<MethodSlot>(binding._savedTable, binding._savedTable + binding._slotCount)});
	}

	ModuleInitializer _savedInitializer;
	EntityBase _definition{};
	std::vector<Saved> _saved;
	std::vector<InterfaceBinding*> _bound;
};

Bool AllSlotsSet(const InterfaceBinding& binding)
{
	for (Int k = 0; k < binding._slotCount; ++k)
		if (!binding.GetSlots()[k])
			return false;
	return true;
}

TEST_F(InterfaceGlueTest, AfterStaticInitialisationTheTablesAreEmpty)
{
	// This also depends on the destructor having restored the tables after any test that ran
	// earlier in the same process.
	for (const InterfaceBinding* binding : {&dataDescriptionInterfaceBinding, &reflectionContainerBinding, &stringConversionBinding, &uuidInterfaceBinding})
		for (Int k = 0; k < binding->_slotCount; ++k)
			EXPECT_EQ(binding->GetSlots()[k], nullptr) << binding->GetId().GetCString() << " slot " << k;
}

TEST_F(InterfaceGlueTest, InitialiserStoresWrappersThenFillsEveryOtherSlot)
{
	ASSERT_TRUE(Start(dataDescriptionInterfaceBinding));
	ASSERT_EQ(fillCalls.size(), 1u);
	EXPECT_EQ(fillCalls[0]._binding, &dataDescriptionInterfaceBinding);
	EXPECT_EQ(fillCalls[0]._first, dataDescriptionInterfaceBinding.GetSlots());
	// Twelve slots, of which 4, 5 and 10 have kind 5. Those three must already hold a wrapper at
	// this point; the other nine get their entry from fill.
	EXPECT_EQ(fillCalls[0]._kinds, (std::vector<UInt8>{1, 2, 2, 2, 5, 5, 2, 2, 0, 2, 5, 2}));
	EXPECT_EQ(fillCalls[0]._emptyWrapperSlots, 0) << "every kind-5 slot holds its wrapper before fill";
	EXPECT_TRUE(AllSlotsSet(dataDescriptionInterfaceBinding));
}

TEST_F(InterfaceGlueTest, UnresolvableCallsReportAndGiveTheNullResultOfTheirType)
{
	Start(dataDescriptionInterfaceBinding);
	auto& table = dataDescriptionInterfaceTable;
	const std::string report = UnresolvableReport("tarvo.DataDescriptionInterface#1");
	// Any non-null address will do here: no implementation is bound, so nothing reads the object.
	auto* object = reinterpret_cast<DataDescriptionObject*>(&resets);

	EXPECT_EQ(Output([&] { table.Free(nullptr); }), "") << "a null object to free is ignored without resolving";
	EXPECT_TRUE(StartsWith(Output([&] { table.Free(object); }), report));
	EXPECT_TRUE(StartsWith(Output([&] { EXPECT_EQ(table.GetEntryCount(object), 0); }), report));
	EXPECT_TRUE(StartsWith(Output([&] { table.Reset(object); }), report));
	EXPECT_TRUE(StartsWith(Output([&] { EXPECT_EQ(table.ToString(object, nullptr), nullptr); }), report));
	const std::string text = Output([&] {
		const Result<DataDescriptionEntryArray> entries = table.GetEntries(object);
		EXPECT_EQ(entries._error, PrivateGetNullReturnError(0));
		EXPECT_NE(entries._error, nullptr);
		EXPECT_EQ(entries._value.GetCount(), 0);
		// The first pointer of this empty array is the address of the array itself and not null,
		// so emptiness has to be read from the count.
		EXPECT_EQ(static_cast<const void*>(entries._value.GetFirst()), static_cast<const void*>(&entries._value));
	});
	EXPECT_TRUE(StartsWith(text, report));
	// GetEntries goes through a wrapper, which adds a second stop after the unresolvable report.
	// The test's own call of PrivateGetNullReturnError(0) prints no such text, as the StartThread
	// test shows.
	EXPECT_NE(text.find("Stop: reason not supported by PrivateGetNullReturnError."), std::string::npos);
	EXPECT_EQ(freedDescription, nullptr);
	EXPECT_EQ(resets, 0);
}

TEST_F(InterfaceGlueTest, BoundCallsReachTheImplementationDirectly)
{
	const char* id = "tarvo.DataDescriptionInterface#1";
	implementation = {{CodeOf(id, "Free"), reinterpret_cast<MethodSlot>(&ImplFree)},
		{CodeOf(id, "GetEntryCount"), reinterpret_cast<MethodSlot>(&ImplGetEntryCount)},
		{CodeOf(id, "GetEntries"), reinterpret_cast<MethodSlot>(&ImplGetEntries)},
		{CodeOf(id, "ToString"), reinterpret_cast<MethodSlot>(&ImplToString)}, {CodeOf(id, "Reset"), reinterpret_cast<MethodSlot>(&ImplReset)}};
	Start(dataDescriptionInterfaceBinding);
	Bind(dataDescriptionInterfaceBinding);
	auto& table = dataDescriptionInterfaceTable;
	auto* object = reinterpret_cast<DataDescriptionObject*>(&resets);
	EXPECT_EQ(Output([&] {
		// The first call, through a wrapper, binds the whole table.
		EXPECT_EQ(table.GetEntries(object)._error, nullptr);
		EXPECT_EQ(table.GetEntryCount(object), 7);
		EXPECT_EQ(table.ToString(object, nullptr), reinterpret_cast<String*>(object));
		table.Reset(object);
		table.Free(object);
	}),
		"");
	// The client slots now hold the implementation's own addresses, so later calls skip the glue.
	EXPECT_EQ(table.GetEntryCount, &ImplGetEntryCount);
	EXPECT_EQ(table.GetEntries, &ImplGetEntries);
	EXPECT_EQ(resets, 1);
	EXPECT_EQ(freedDescription, object);
}

TEST_F(InterfaceGlueTest, AfterShutDownCallsReportAgain)
{
	const char* id = "tarvo.DataDescriptionInterface#1";
	implementation = {{CodeOf(id, "GetEntryCount"), reinterpret_cast<MethodSlot>(&ImplGetEntryCount)}};
	Start(dataDescriptionInterfaceBinding);
	Bind(dataDescriptionInterfaceBinding);
	EXPECT_EQ(dataDescriptionInterfaceTable.GetEntryCount(nullptr), 7);
	// The implementation map and boundBinding are still set after this. The calls below fail
	// because _definition is null and the saved glue entries are back in the table.
	ShutDown(dataDescriptionInterfaceBinding);
	const std::string report = UnresolvableReport(id);
	EXPECT_TRUE(StartsWith(Output([] { EXPECT_EQ(dataDescriptionInterfaceTable.GetEntryCount(nullptr), 0); }), report));
	EXPECT_TRUE(StartsWith(Output([] { EXPECT_EQ(dataDescriptionInterfaceTable.ToString(nullptr, nullptr), nullptr); }), report));
}

TEST_F(InterfaceGlueTest, DerivedInitialiserFillsEachPartBaseFirst)
{
	// The table has 7 member slots, 5 container slots and 3 of its own, so the parts begin at 0, 7
	// and 12 and the table ends at 15. Each fill call names the binding that declares the part,
	// not the one being started.
	ASSERT_TRUE(Start(reflectionNamespaceBinding));
	ASSERT_EQ(fillCalls.size(), 3u);
	MethodSlot* slots = reflectionNamespaceBinding.GetSlots();
	EXPECT_EQ(fillCalls[0]._binding, &reflectionMemberBinding);
	EXPECT_EQ(fillCalls[0]._first, slots);
	EXPECT_EQ(fillCalls[0]._kinds.size(), 7u);
	EXPECT_EQ(fillCalls[1]._binding, &reflectionContainerBinding);
	EXPECT_EQ(fillCalls[1]._first, slots + 7);
	EXPECT_EQ(fillCalls[1]._kinds, (std::vector<UInt8>{5, 2, 5, 5, 2}));
	EXPECT_EQ(fillCalls[2]._binding, &reflectionNamespaceBinding);
	EXPECT_EQ(fillCalls[2]._first, slots + 12);
	EXPECT_EQ(fillCalls[2]._kinds, (std::vector<UInt8>{5, 2, 2}));
	for (const FillCall& call : fillCalls)
		EXPECT_EQ(call._emptyWrapperSlots, 0);
	EXPECT_TRUE(AllSlotsSet(reflectionNamespaceBinding));
}

TEST_F(InterfaceGlueTest, AFailedFillStopsTheDerivedInitialiser)
{
	failingFill = 1;
	EXPECT_FALSE(Start(reflectionContainerBinding));
	EXPECT_EQ(fillCalls.size(), 1u) << "the remaining part is neither stored nor filled";
	// The base part's fill failed, so the initialiser returned before it stored the wrappers of
	// slots 7 to 11.
	for (Int k = 7; k < 12; ++k)
		EXPECT_EQ(reflectionContainerBinding.GetSlots()[k], nullptr) << "slot " << k;

	fillCalls.clear();
	failingFill = 2;
	ShutDown(reflectionContainerBinding);
	// ShutDown brings back the copy taken after the failed start, with whatever that attempt had
	// stored. Emptying all 12 slots lets the second start begin from nothing.
	std::memset(reflectionContainerBinding.GetSlots(), 0, 12 * sizeof(MethodSlot));
	EXPECT_FALSE(Start(reflectionContainerBinding)) << "the last fill's result";
	EXPECT_EQ(fillCalls.size(), 2u);
}

TEST_F(InterfaceGlueTest, HashListsCopyEachPartsCodes)
{
	const InterfaceBinding& binding = reflectionClassBinding;
	ASSERT_EQ(binding._slotCount, 15);
	// The parts are checked at their edges: 0 and 6 for the 7 member methods, 7 for the first
	// container method, 12 and 14 for the 3 class methods. An offset wrong by one would give
	// another code.
	EXPECT_EQ(binding._methodHashes[0], CodeOf("tarvo.reflection.Member#1", "GetOwner"));
	EXPECT_EQ(binding._methodHashes[6], CodeOf("tarvo.reflection.Member#1", "Find"));
	EXPECT_EQ(binding._methodHashes[7], CodeOf("tarvo.reflection.Container#1", "GetMembers"));
	EXPECT_EQ(binding._methodHashes[12], CodeOf("tarvo.reflection.Class#1", "GetStaticInterface"));
	EXPECT_EQ(binding._methodHashes[14], CodeOf("tarvo.reflection.Class#1", "GetBaseClasses"));
	for (Int k = 0; k < 7; ++k)
		EXPECT_EQ(binding._methodHashes[k], reflectionMemberBinding._methodHashes[k]);
}

TEST_F(InterfaceGlueTest, ADerivedInterfaceWhoseRootResolvesAloneEndsWithTheNullResult)
{
	Start(reflectionContainerBinding);
	// The root resolves; the kernel binds nothing of the derived table.
	Bind(reflectionMemberBinding);
	// Bind points boundBinding at the root, so it is cleared afterwards. The root keeps its
	// definition and counts as resolved, but BindByHash then changes no slot. The calls find glue
	// in their slots even after resolving and must end with the null result, because calling
	// through the slot again would enter the same glue.
	boundBinding = nullptr;
	auto& table = reflectionContainerTable;
	const std::string text = Output([&] {
		// A stand-by entry of the base part and a wrapper of the derived part.
		EXPECT_EQ(table.GetOwner(nullptr), nullptr);
		const ValueBlock members = table.GetMembers(nullptr);
		EXPECT_EQ(members._first, nullptr);
		EXPECT_EQ(members._count, 0);
		const Result<ReflectionFunction*> function = table.GetFunction(nullptr, GetEmptyId());
		EXPECT_NE(function._error, nullptr);
		EXPECT_EQ(function._value, nullptr);
	});
	EXPECT_EQ(text.find("unresolvable"), std::string::npos) << text;
}

TEST_F(InterfaceGlueTest, DerivedWrappersResolveTheRootOfTheFamily)
{
	Start(reflectionFunctionBinding);
	const std::string text = Output([] {
		const ReflectionParameter signature = reflectionFunctionTable.GetSignature(nullptr);
		EXPECT_EQ(signature._flags, 0u);
		EXPECT_EQ(signature._type, nullptr) << "the data-type library has no type for a null type";
		EXPECT_EQ(signature._typeText, nullptr);
	});
	// The function table is the one called, but the report names Member#1: a derived interface
	// resolves through the binding at the root of its family.
	EXPECT_TRUE(StartsWith(text, UnresolvableReport("tarvo.reflection.Member#1"))) << text;
}

TEST_F(InterfaceGlueTest, PerformanceMonitorFillsItselfWithoutAReport)
{
	Start(performanceMonitorBinding);
	const PerformanceMonitorTable standBy = performanceMonitorTable;
	EXPECT_EQ(Output([] { EXPECT_EQ(performanceMonitorTable.PrivateMonitorSlot5(), 0); }), "");
	const MethodSlot* before = reinterpret_cast<const MethodSlot*>(&standBy);
	// One call is enough to replace all 13 slots, the one that was called included.
	for (Int k = 0; k < 13; ++k)
		EXPECT_NE(performanceMonitorBinding.GetSlots()[k], before[k]) << "slot " << k << " holds the default implementation";
	EXPECT_EQ(Output([] { performanceMonitorTable.LockWaitBegins(nullptr); }), "");

	ShutDown(performanceMonitorBinding);
	// Start saved the table before the defaults went in, so shut-down brings the stand-by entries
	// back and the next call has to fill the table once more.
	EXPECT_EQ(performanceMonitorBinding.GetSlots()[9], before[9]);
	EXPECT_EQ(Output([] { performanceMonitorTable.LockAcquired(nullptr); }), "") << "filled again after shut-down";
	EXPECT_NE(performanceMonitorBinding.GetSlots()[9], before[9]);
}

TEST_F(InterfaceGlueTest, AskPasswordMethodDefaultsToAStaticNullReference)
{
	Start(askPasswordMethodBinding);
	EXPECT_EQ(Output([] {
		askPasswordMethodTable.SetMethod(nullptr);
		// The result is the address of a place that holds the method. It is non-null even when no
		// method is set, and the null is found one step further.
		void* const* method = askPasswordMethodTable.GetMethod();
		ASSERT_NE(method, nullptr);
		EXPECT_EQ(*method, nullptr);
	}),
		"");
	ShutDown(askPasswordMethodBinding);
	EXPECT_EQ(Output([] { EXPECT_EQ(*askPasswordMethodTable.GetMethod(), nullptr); }), "");
}

TEST_F(InterfaceGlueTest, SystemTableFilledByTheHostStaysAsItIs)
{
	// The initialiser runs directly on a local table with every slot occupied, so the fixture has
	// nothing to restore. Even the wrapper slots must keep the host's functions.
	SystemMethodTable host{};
	MethodSlot* hostSlots = reinterpret_cast<MethodSlot*>(&host);
	for (Int k = 0; k < SYSTEM_METHOD_COUNT; ++k)
		hostSlots[k] = reinterpret_cast<MethodSlot>(&NullOperation);
	EXPECT_TRUE(systemBinding._tableInitializer(&FillDouble, &host));
	for (Int k = 0; k < SYSTEM_METHOD_COUNT; ++k)
		EXPECT_EQ(hostSlots[k], reinterpret_cast<MethodSlot>(&NullOperation)) << "slot " << k;
}

TEST_F(InterfaceGlueTest, SystemTableOfAModuleLibraryGetsWrappersInSlotsOneAndSixteen)
{
	SystemMethodTable copy{};
	EXPECT_TRUE(systemBinding._tableInitializer(&FillDouble, &copy));
	ASSERT_EQ(fillCalls.size(), 1u);
	// With an empty table the wrapper slots do get set, and again before fill runs.
	EXPECT_EQ(fillCalls[0]._emptyWrapperSlots, 0);
	EXPECT_TRUE(std::all_of(reinterpret_cast<MethodSlot*>(&copy), reinterpret_cast<MethodSlot*>(&copy) + SYSTEM_METHOD_COUNT,
		[](MethodSlot slot) { return slot != nullptr; }));
	// Unresolvable: a zero channel mask and the static zero record.
	Output([&] {
		EXPECT_EQ(copy.GetOutputChannels(), 0u);
		const ThreadLocalRecord* record = copy.GetThreadLocalRecord();
		ASSERT_NE(record, nullptr);
		EXPECT_EQ(*reinterpret_cast<const UInt*>(record), 0u);
	});
}

TEST_F(InterfaceGlueTest, AStandByForAResultWithoutValueCarriesTheNullPointerError)
{
	Start(threadServicesBinding);
	// Only the unresolvable report is printed here, whereas the GetEntries wrapper adds a stop of
	// its own.
	const std::string text = Output([] { EXPECT_EQ(threadServicesTable.StartThread(nullptr, 0), PrivateGetNullReturnError(0)); });
	EXPECT_TRUE(StartsWith(text, UnresolvableReport("tarvo.ThreadServices#1"))) << text;
	EXPECT_EQ(text.find("reason not supported"), std::string::npos) << "no further stop: " << text;
	EXPECT_NE(PrivateGetNullReturnError(0), nullptr);

	// The same for a stand-by entry whose result carries a value.
	Start(classInterfaceBinding);
	const std::string added = Output([] {
		const Result<Int> index = classInterfaceTable.AddComponent(nullptr, nullptr);
		EXPECT_EQ(index._error, PrivateGetNullReturnError(0));
		EXPECT_EQ(index._value, 0);
	});
	EXPECT_TRUE(StartsWith(added, UnresolvableReport("tarvo.ClassInterface#1"))) << added;
	EXPECT_EQ(added.find("reason not supported"), std::string::npos) << added;
}

TEST_F(InterfaceGlueTest, WrappersGiveTheNullValueOfTheirResultType)
{
	Start(dimensionInterfaceBinding);
	// The id is compared by address: the wrapper returns a reference to the shared empty id and
	// not to a copy.
	Output([] { EXPECT_EQ(&dimensionInterfaceTable.GetId(nullptr), &GetEmptyId()); });
	Start(classInterfaceBinding);
	Output([] {
		EXPECT_EQ(&classInterfaceTable.GetId(nullptr), &GetEmptyId());
		const ImplementedInterfaceArray* interfaces = classInterfaceTable.GetImplementedInterfaces(nullptr);
		ASSERT_NE(interfaces, nullptr);
		EXPECT_EQ(interfaces->GetCount(), 0);
		EXPECT_EQ(interfaces, classInterfaceTable.GetImplementedInterfaces(nullptr)) << "made once";
		const Result<CallbackEntry> entry = classInterfaceTable.AddCallbackEntry(nullptr, DelegateBase());
		EXPECT_NE(entry._error, nullptr);
		EXPECT_EQ(entry._value._class, nullptr);
		// The null entry is not all zeros: its number is -1, so a zero-filled block could not take
		// its place.
		EXPECT_EQ(entry._value._number, -1);
	});
	// A wrapped result without value carries the shared error, never success.
	Start(jobQueueInterfaceBinding);
	Output([] { EXPECT_EQ(jobQueueInterfaceTable.Init(nullptr, 0, 1, 0, nullptr), PrivateGetNullReturnError(0)); });
	// An out argument of a value-or-error result receives the shared error.
	Start(dimensionInterfaceBinding);
	Output([] {
		// product starts without an error, so the error checked below can come only from the call.
		// It is passed as output and input at once, and the returned reference must be the output
		// itself.
		Result<DimensionObject*> product{nullptr, nullptr};
		EXPECT_EQ(&dimensionInterfaceTable.Multiply(product, nullptr, product), &product);
		EXPECT_EQ(product._error, PrivateGetNullReturnError(0));
		String* text = nullptr;
		EXPECT_EQ(&dimensionInterfaceTable.ToString(text, nullptr, nullptr), &text);
		EXPECT_EQ(text, nullptr);
	});
	Start(factoryFactoryBinding);
	Output([] { EXPECT_EQ(factoryFactoryTable.FindOrCreateCached(nullptr, nullptr, nullptr)._value._address, StaticZeroBlock); });
}

} // namespace
} // namespace tarvo
