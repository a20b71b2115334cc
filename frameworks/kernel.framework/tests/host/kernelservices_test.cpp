// The small kernel services on a started object model: crash-report
// contexts, floating-point switch, secure random bytes and hardware
// breakpoints are entered with their slots and reference types, and answer
// through the core's client tables.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "implementation/errors/errorkinddefinition.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/datatypelib.h"
#include "tarvo/errorbase.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/valuekind.h"

namespace tarvo
{
namespace
{

// Looks up six kernel services by id in a started object model and compares what was registered
// for each with a table row: names, reference kind, method hashes and data type. The later tests
// then call some of these services through their client tables and check the answers. Errors are
// recognised by comparing method tables with the prototype of the not-implemented error, so the
// object model must be running before any of the helpers is used.
struct ServiceRow
{
	const char* _id;
	const char* _implementationName;
	const char* _configurationKey;
	UInt32 _referenceKind;
	std::vector<UInt> _hashes;
};

class KernelServicesTest : public initializationtest::ObjectModelFixture
{
protected:
	static const InterfaceImplementation* Implementation(const char* id)
	{
		return static_cast<const InterfaceImplementation*>(FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id(id)));
	}

	// Takes the address of the value, so for a reference type the caller passes the address of its
	// pointer, not the pointer itself.
	static std::string TypeText(const DataType* type, const void* value)
	{
		String* text = nullptr;
		type->_operations.ToString(text, type, value, nullptr);
		return TakeUtf8(text);
	}

	// Gives the shared prototype, or null when the definition is not registered. The tests use it
	// for comparison only: an equal method table means the same class of error, an equal address
	// would mean the very same object.
	static ErrorInterface* FunctionNotImplementedPrototype()
	{
		auto* definition = static_cast<PrototypeDefinition*>(
			FindDefinition(Int32(EntityBase::KIND::OBJECT), Id("tarvo.FunctionNotImplementedErrorObject")));
		return definition ? static_cast<ErrorInterface*>(definition->GetPrototype()) : nullptr;
	}
};

TEST_F(KernelServicesTest, ServicesAreEnteredWithTheirSlotsAndReferenceTypes)
{
	const ServiceRow rows[] = {
		{"tarvo.CrashReportServices#1", "CrashReportServicesImpl", "tarvo.CrashReportServices", 0,
			{std::begin(crashReportServicesMethodHashes), std::end(crashReportServicesMethodHashes)}},
		{"tarvo.Misc#1", "MiscImpl", "tarvo.Misc", 0, {std::begin(miscMethodHashes), std::end(miscMethodHashes)}},
		{"tarvo.AskPasswordMethod#1", "AskPasswordMethodImpl", "tarvo.AskPasswordMethod", 0,
			{std::begin(askPasswordMethodMethodHashes), std::end(askPasswordMethodMethodHashes)}},
		{"tarvo.SystemProcessInterface#1", "SystemProcessImpl", "tarvo.SystemProcessInterface", 0,
			{std::begin(systemProcessInterfaceMethodHashes), std::end(systemProcessInterfaceMethodHashes)}},
		{"tarvo.SecureRandom#1", "SecureRandomImpl", "tarvo.SecureRandom", 0,
			{std::begin(secureRandomMethodHashes), std::end(secureRandomMethodHashes)}},
		{"tarvo.DebugHardwareBreakPointInterface#1", "DebugHardwareBreakPointImpl", "tarvo.DebugHardwareBreakPointInterface", 3,
			{std::begin(debugHardwareBreakPointInterfaceMethodHashes), std::end(debugHardwareBreakPointInterfaceMethodHashes)}},
	};
	// Looked up once for all rows; each row needs it to find its data type entry.
	ExtensionPoint* dataTypes = extensionPointInterfaceTable.FindExtensionPoint(Id("tarvo.DataTypes"));
	ASSERT_NE(dataTypes, nullptr);
	for (const ServiceRow& row : rows)
	{
		SCOPED_TRACE(row._id);
		const InterfaceImplementation* implementation = Implementation(row._id);
		ASSERT_NE(implementation, nullptr);
		EXPECT_STREQ(implementation->_implementationName, row._implementationName);
		EXPECT_STREQ(implementation->_configurationKey, row._configurationKey);
		// The reference kind is a bit field within the flags, so it is masked and shifted down to
		// compare as a small number, 0 or 3 in these rows.
		EXPECT_EQ((implementation->GetFlags() & EntityBase::FLAGS::REFERENCE_KIND_MASK) >> EntityBase::FLAGS::REFERENCE_KIND_SHIFT,
			row._referenceKind);
		// Must hold before the hashes are compared, because std::equal reads as many hashes from
		// the implementation as the row has.
		ASSERT_EQ(implementation->_slotCount, Int(row._hashes.size()));
		// The method slots lie directly in front of the implementation object. With two slots,
		// _functions starts two MethodSlot sizes before it, and stepping over them lands on the
		// object's own address.
		EXPECT_EQ(implementation->_functions + implementation->_slotCount, reinterpret_cast<const MethodSlot*>(implementation));
		EXPECT_TRUE(std::equal(row._hashes.begin(), row._hashes.end(), implementation->_methodHashes));

		const DataType* type = implementation->_dataType;
		ASSERT_NE(type, nullptr);
		EXPECT_EQ(type->GetId(), Id(row._id));
		EXPECT_EQ(type->_flags, VALUEKIND::INTERFACE | VALUEKIND::BOX_INLINE);
		// The registered entry holds a pointer to the data type rather than the type itself, hence
		// the extra dereference in the comparison below.
		const Data* entry = extensionPointInterfaceTable.FindExtension(dataTypes, Id(row._id));
		ASSERT_NE(entry, nullptr) << "registered as a data type";
		const void* value = entry->GetTypedPtr(dataTypeLibTable.GetDataTypeType());
		ASSERT_NE(value, nullptr);
		EXPECT_EQ(*static_cast<const DataType* const*>(value), type);

		// References are not compared: each comparison is a stop and a neutral answer.
		const void* reference = nullptr;
		// Each operation gets the same null reference on both sides, so even a reference compared
		// with itself is refused: not equal, order -2, hash 0.
		const std::function<void()> refused[] = {
			[&] { EXPECT_FALSE(type->_operations.IsEqual(type, &reference, &reference, 0)); },
			[&] { EXPECT_EQ(type->_operations.Compare(type, &reference, &reference), -2); },
			[&] { EXPECT_EQ(type->_operations.GetHashCode(type, &reference), 0u); },
		};
		for (const std::function<void()>& operation : refused)
		{
			// Searching backwards from position 0 can match only at the very start, so the stop
			// message has to come first in the output.
			const std::string output = CaptureText(operation);
			EXPECT_EQ(output.rfind("CRITICAL: Stop [", 0), 0u) << output;
		}

		// No default value: a reference names an object someone else made.
		const CreatedValue created = type->_operations.Create(type);
		EXPECT_EQ(created._value, nullptr);
		ASSERT_NE(created._error, nullptr);
		EXPECT_EQ(GetMTable(*created._error), GetMTable(FunctionNotImplementedPrototype()));
	}
}

TEST_F(KernelServicesTest, SecureRandomGivesTheStaticProviderAndFreshBytes)
{
	void* provider = nullptr;
	// The provider comes back through the argument and as the return value. This call checks the
	// argument; the second one checks the return value and that the provider has not changed.
	secureRandomTable.GetDefaultProvider(provider);
	ASSERT_NE(provider, nullptr);
	void* again = nullptr;
	EXPECT_EQ(secureRandomTable.GetDefaultProvider(again), provider);

	const DataType* type = Implementation("tarvo.SecureRandom#1")->_dataType;
	char expected[64];
	// The text is the type id, an at sign and the address in sixteen upper-case hex digits with
	// leading zeros; 0x7F00 would end in 0x0000000000007F00. That makes 39 characters, which fit
	// the buffer.
	snprintf(expected, sizeof(expected), "tarvo.SecureRandom#1@0x%016llX", static_cast<unsigned long long>(reinterpret_cast<UInt>(provider)));
	EXPECT_EQ(TypeText(type, &provider), expected);
	EXPECT_NE(type->_operations.DescribeIO(type, nullptr), nullptr) << "a provider is not serialised";

	UInt8 first[32] = {};
	UInt8 second[32] = {};
	EXPECT_TRUE(secureRandomTable.GetRandomBytes(&provider, first, sizeof(first)));
	EXPECT_EQ(provider, nullptr) << "the call takes the provider over";
	// The first call has set the provider to null, so this one also shows that a null provider
	// still yields bytes.
	EXPECT_TRUE(secureRandomTable.GetRandomBytes(&provider, second, sizeof(second)));
	// Two independent 32-byte draws agree with a chance of 1 in 2 to the 256, and two buffers left
	// at zero would fail here as well.
	EXPECT_NE(memcmp(first, second, sizeof(first)), 0);
}

TEST_F(KernelServicesTest, BreakpointsAreNotAvailableAndEachCallMakesItsOwnError)
{
	ErrorInterface* notImplemented = FunctionNotImplementedPrototype();
	ASSERT_NE(notImplemented, nullptr);
	// Pairs the returned error with the source line its location must report.
	struct Call
	{
		ErrorMarker _marker;
		Int _line;
	};
	// The second call passes a negative index and zero sizes and must get the same error as the
	// first, so the arguments play no part. The numbers 26 and 32 are lines in the breakpoint
	// source; moving code there means changing them here.
	const Call calls[] = {
		{debugHardwareBreakPointInterfaceTable.SetBreakpoint(1, 8, 0x1000), 26},
		{debugHardwareBreakPointInterfaceTable.SetBreakpoint(-1, 0, 0), 26},
		{debugHardwareBreakPointInterfaceTable.ClearBreakpoints(), 32},
		{debugHardwareBreakPointInterfaceTable.ClearBreakpoints(), 32},
	};
	for (const Call& call : calls)
	{
		ASSERT_NE(call._marker, nullptr);
		// The marker points to an error pointer, so both levels are checked for null before the
		// error is used.
		ErrorInterface* error = *call._marker;
		ASSERT_NE(error, nullptr);
		EXPECT_NE(error, notImplemented) << "a new error, not the shared prototype";
		EXPECT_EQ(GetMTable(error), GetMTable(notImplemented));
		EXPECT_STREQ(error->GetLocation()->_file, "frameworks/kernel.framework/source/debugging/debug_hardwarebreakpoints");
		EXPECT_EQ(error->GetLocation()->GetLine(), call._line);
		EXPECT_EQ(error->GetMessage(), nullptr);
	}
	EXPECT_NE(*calls[0]._marker, *calls[1]._marker);
	EXPECT_NE(*calls[2]._marker, *calls[3]._marker);
}

TEST_F(KernelServicesTest, FloatingPointSwitchSucceedsEitherWay)
{
	// A null error means success.
	EXPECT_EQ(miscTable.SetFloatingPointFlag(true), nullptr);
	EXPECT_EQ(miscTable.SetFloatingPointFlag(false), nullptr);
}

} // namespace
} // namespace tarvo
