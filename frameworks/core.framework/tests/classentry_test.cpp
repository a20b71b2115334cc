/*
 * Checks how RegisterClassEntry turns a class record into an entry of an extension point double.
 * The class is wrapped in a value of a strong reference type, which comes either from the cached
 * derived form of the class reference type or from instantiating a parametric type. The tests
 * follow both routes, then the cases where nothing may be added. The class is a reference-counted
 * block, so comparing its count before and after shows whether a temporary value kept a reference.
 */
#include <gtest/gtest.h>

#include <utility>

#include "datatypedoubles.h"
#include "extensionpointdouble.h"
#include "tarvo/objectbase.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo
{
namespace
{

using datatypetest::DataTypeFixture;
using datatypetest::DeclarationBinder;
using datatypetest::ExtensionPointDouble;
using datatypetest::MakeBareRecord;
using datatypetest::MakeTypedRecord;

// A strong reference to a counted class record.
struct ClassRef
{
	void* _class = nullptr;

	ClassRef() = default;
	ClassRef(const ClassRef& src) : _class(src._class)
	{
		if (_class)
			AddReference(_class);
	}
	ClassRef& operator=(const ClassRef& src)
	{
		// The copy takes the new reference before the old one is dropped, so self-assignment
		// cannot free the class: the count goes up by one, then down by one. After the swap, the
		// destructor of the copy releases the previous class.
		ClassRef copy(src);
		std::swap(_class, copy._class);
		return *this;
	}
	~ClassRef()
	{
		// The block is freed only when DropReference reports true; a null reference skips both
		// calls.
		if (_class && DropReference(_class))
			systemMethodTable.Free(_class);
	}
};

// Every strong-reference instance is the test's own record.
class StrongReferenceDouble : public datatypetest::TestParametricType
{
public:
	explicit StrongReferenceDouble(const DataType* instance) : TestParametricType("&", 0, -1), _instance(instance) {}
	DataTypeResult Instantiate(const DataTypeArguments& args, const IntegerArguments&) override
	{
		// Recorded so that a test can check which type the strong reference was requested for.
		_lastArgument = args._first[0]._type;
		return {nullptr, _instance};
	}
	const DataType* _instance;
	const DataType* _lastArgument = nullptr;
};

class ClassEntryTest : public DataTypeFixture
{
protected:
	ClassEntryTest() : _savedReferenceType(classInterfaceBinding._referenceDataType)
	{
		MakeBareRecord(_classReference, "test.ClassRef", 8, VALUEKIND::BOX_INLINE);
		MakeTypedRecord<ClassRef>(_strong, "test.StrongClassRef", VALUEKIND::BOX_INLINE);
		_descriptor._id = Id("test.Component");
		_class = static_cast<ClassImpl*>(systemMethodTable.Alloc(16, nullptr));
		// This is the test's own reference, dropped in TearDown. It keeps the class alive while
		// registration creates and destroys temporary references.
		AddReference(_class);
	}
	// The binding is global, so the saved type must go back or later tests would see a pointer
	// into this destroyed fixture.
	~ClassEntryTest() override { classInterfaceBinding._referenceDataType = _savedReferenceType; }
	void TearDown() override
	{
		if (DropReference(_class))
			systemMethodTable.Free(_class);
		DataTypeFixture::TearDown();
	}

	UInt CountOfClass() const { return CountedBlockHeader::Of(_class)->Count().load(); }

	// Registers and checks that nothing was printed.
	void RegisterQuietly(ClassImpl* classRecord)
	{
		testkit::StdoutCapture capture;
		RegisterClassEntry(&_descriptor, classRecord, 0x55);
		EXPECT_EQ(capture.Finish(), "");
	}

	const void* _savedReferenceType;
	ExtensionPointDouble _point{"tarvo.Classes"};
	DataType _classReference, _strong;
	ComponentDescriptor _descriptor{};
	ClassImpl* _class;
};

TEST_F(ClassEntryTest, CachedStrongReferenceTypeHoldsTheClassUnderTheComponentId)
{
	// With the derived slot filled, registration can take the type from here; this test binds no
	// parametric type.
	_classReference._derived[Int(DERIVEDTYPE::STRONG_REFERENCE)] = &_strong;
	classInterfaceBinding._referenceDataType = &_classReference;
	const UInt countBefore = CountOfClass();
	RegisterQuietly(_class);
	ASSERT_EQ(_point._added.size(), 1u);
	EXPECT_EQ(_point._added[0]._point, _point.GetPoint());
	EXPECT_EQ(_point._added[0]._id, "test.Component");
	EXPECT_EQ(_point._added[0]._type, &_strong);
	EXPECT_EQ(_point._added[0]._word, _class);
	// The temporary value is gone with its reference.
	EXPECT_EQ(CountOfClass(), countBefore);
	EXPECT_TRUE(_recorder._errors.empty());
}

TEST_F(ClassEntryTest, WithoutACachedFormTheStrongReferenceTypeIsInstantiated)
{
	StrongReferenceDouble parametric(&_strong);
	DeclarationBinder binder(strongReferenceParametricType, static_cast<ParametricType*>(&parametric));
	// The derived slot is not set in this test, so the type has to come from Instantiate, which
	// receives the class reference type as its argument.
	classInterfaceBinding._referenceDataType = &_classReference;
	RegisterQuietly(_class);
	EXPECT_EQ(parametric._lastArgument, &_classReference);
	ASSERT_EQ(_point._added.size(), 1u);
	EXPECT_EQ(_point._added[0]._type, &_strong);
	EXPECT_EQ(_point._added[0]._word, _class);
}

TEST_F(ClassEntryTest, NullClassOrMissingRegistryDoesNothing)
{
	_classReference._derived[Int(DERIVEDTYPE::STRONG_REFERENCE)] = &_strong;
	classInterfaceBinding._referenceDataType = &_classReference;
	RegisterQuietly(nullptr);
	// The first call had a registry but no class; this one has a class but no registry. The checks
	// below cover both calls.
	_point._present = false;
	RegisterQuietly(_class);
	EXPECT_TRUE(_point._added.empty());
	EXPECT_TRUE(_recorder._errors.empty());
}

TEST_F(ClassEntryTest, WithoutAUsableStrongReferenceTypeNothingIsAddedOrReported)
{
	DataType dataType;
	MakeBareRecord(dataType, "tarvo.Data", 16, VALUEKIND::DATA);
	struct Case
	{
		const char* _name;
		const DataType* _referenceType;
		DataType* _cached;
	};
	// The first case has no type to start from, the second finds neither a cached form nor a bound
	// parametric type, and the third finds a cached form of kind DATA, which must be turned down.
	const Case cases[] = {
		{"no reference type", nullptr, nullptr},
		{"no cached form, no parametric type", &_classReference, nullptr},
		{"the Data type", &_classReference, &dataType},
	};
	for (const Case& c : cases)
	{
		classInterfaceBinding._referenceDataType = c._referenceType;
		// Both settings are written for each case, so no case depends on what an earlier one left
		// behind.
		_classReference._derived[Int(DERIVEDTYPE::STRONG_REFERENCE)] = c._cached;
		RegisterQuietly(_class);
		EXPECT_TRUE(_point._added.empty()) << c._name;
		EXPECT_TRUE(_recorder._errors.empty()) << c._name;
	}
}

TEST_F(ClassEntryTest, ValueThatCannotTakeTheClassIsNotAddedAndLeaksNothing)
{
	static ErrorInterface* const refused = nullptr;
	// Replaces the copy operation with one that returns a non-null error marker and leaves the
	// target untouched. A ClassRef that never received the class holds null and drops nothing when
	// destroyed, so the count must end where it began.
	_strong._operations.CopyFrom = [](const DataType*, void*, const void*, Int) -> ErrorMarker { return &refused; };
	_classReference._derived[Int(DERIVEDTYPE::STRONG_REFERENCE)] = &_strong;
	classInterfaceBinding._referenceDataType = &_classReference;
	const UInt countBefore = CountOfClass();
	RegisterQuietly(_class);
	EXPECT_TRUE(_point._added.empty());
	EXPECT_EQ(CountOfClass(), countBefore);
}

} // namespace
} // namespace tarvo
