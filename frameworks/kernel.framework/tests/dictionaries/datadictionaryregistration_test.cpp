// The dictionary and description units' registrations, checked in the
// kernel's registry after the object model started: the start-up entry, the
// implementations with their reference types, the record's data type and the
// default dictionary and description.
#include "implementation/dictionaries/datadescriptionrecord.h"
#include "implementation/dictionaries/datadictionaryrecord.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/objectmodel/objectmodel.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/datadescription.h"
#include "tarvo/datadictionaryiterator.h"
#include "tarvo/interfacebinding.h"
#include "tarvo/interfaceimplementation.h"

namespace tarvo
{
namespace
{

// The tests start and free the object model themselves, in their own bodies. What they look up in
// the registry is therefore valid only after InitObjectModel has run.
class DataDictionaryRegistrationTest : public initializationtest::InitializationFixture
{
	// As a member it is constructed before the test body and destroyed after it, so it spans both
	// the start and the shut-down of the object model.
	initializationtest::KernelRingHandOver _handOver;
};

// Looks an interface up by id and compares its names, flag bits and method hashes with the
// expected ones. Returns null when the id is not registered, so callers assert on the result
// before using it; hashes must have at least count entries.
const InterfaceImplementation* ExpectImplementation(const char* id, const char* name, const char* key, UInt32 flags, const UInt* hashes, Int count)
{
	SCOPED_TRACE(id);
	const auto* implementation = static_cast<const InterfaceImplementation*>(FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id(id)));
	// ASSERT cannot be used in a function that returns a value, hence the EXPECT followed by an
	// explicit null check.
	EXPECT_NE(implementation, nullptr);
	if (!implementation)
		return nullptr;
	EXPECT_STREQ(implementation->_implementationName, name);
	EXPECT_STREQ(implementation->_configurationKey, key);
	// Only the four bits under the mask are compared; other flags may be set without failing the
	// test.
	EXPECT_EQ(implementation->GetFlags() & 0xF00000u, flags);
	EXPECT_EQ(implementation->_slotCount, count);
	// Both bounds are needed: a wrong slot count is reported above without stopping, and the loop
	// must not read past the real table. With 14 expected and 12 present, it compares indexes 0 to
	// 11.
	for (Int k = 0; k < count && k < implementation->_slotCount; ++k)
		EXPECT_EQ(implementation->_methodHashes[k], hashes[k]) << k;
	return implementation;
}

TEST_F(DataDictionaryRegistrationTest, TheObjectModelStartBindsDictionariesAndMakesTheirSharedObjects)
{
	coreFrameworkModule._initializer = nullptr;
	CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	const InterfaceImplementation* dictionaries = ExpectImplementation("tarvo.DataDictionaryInterface#1", "DataDictionaryImpl",
		"tarvo.DataDictionaryInterface", 0x500000, dataDictionaryInterfaceMethodHashes, 14);
	const InterfaceImplementation* iterators = ExpectImplementation("tarvo.DataDictionaryIteratorInterface#1", "DataDictionaryIteratorImpl",
		"tarvo.DataDictionaryIteratorInterface", 0, dataDictionaryIteratorInterfaceMethodHashes, 6);
	ASSERT_NE(dictionaries, nullptr);
	ASSERT_NE(iterators, nullptr);
	EXPECT_EQ(iterators->_startValue, nullptr) << "no default iterator";

	// The client tables reach the kernel's slots.
	EXPECT_EQ(dataDictionaryInterfaceTable.Alloc, &AllocDictionary);
	EXPECT_EQ(dataDictionaryInterfaceTable.SetDataMove, &SetDictionaryDataMove);
	EXPECT_NE(dataDictionaryIteratorInterfaceTable.MoveToNext, nullptr);

	// The shared empty dictionary is the default object; the not-found error is made.
	const auto* empty = static_cast<const DataDictionaryRecord*>(dataDictionaryInterfaceBinding._defaultObject);
	ASSERT_NE(empty, nullptr);
	EXPECT_EQ(empty->_mode, DICTIONARYMODE::EMPTY);
	EXPECT_NE(DictionaryNotFoundError(), nullptr);

	// The record's data type, registered under its entry.
	const EntityBase* typeEntry = FindDefinition(Int32(EntityBase::KIND::OBJECT), Id("tarvo.DataTypes:tarvo.DataDictionaryDefaultBase"));
	// The record's type is found under the OBJECT kind, while the interfaces above are found under
	// INTERFACE.
	ASSERT_NE(typeEntry, nullptr);
	EXPECT_EQ(typeEntry->GetFlags() & 0xF00000u, 0u);

	// The reference types made when the interfaces started.
	ASSERT_NE(dictionaries->_dataType, nullptr);
	EXPECT_STREQ(dictionaries->_dataType->GetId().GetCString(), "tarvo.DataDictionaryInterface#1");
	ASSERT_NE(iterators->_dataType, nullptr);
	const DataType* iteratorType = iterators->_dataType;
	DataDictionaryIterator iterator;
	// Values of the reference type are pointers, so IsEqual takes the address of a pointer to the
	// iterator and not the iterator itself.
	DataDictionaryIterator* reference = &iterator;
	EXPECT_TRUE(iteratorType->_operations.IsEqual(iteratorType, &reference, &reference, 0));
	// Comes after the checks on the running model, because the shut-down releases shared objects
	// they read, such as the not-found error.
	CaptureLines([] { FreeObjectModel(); });
	EXPECT_EQ(DictionaryNotFoundError(), nullptr) << "released by the shut-down entry";
}

TEST_F(DataDictionaryRegistrationTest, TheObjectModelStartBindsDescriptionsWithTheSharedEmptyOne)
{
	coreFrameworkModule._initializer = nullptr;
	CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	const InterfaceImplementation* descriptions = ExpectImplementation("tarvo.DataDescriptionInterface#1", "DataDescriptionImpl",
		"tarvo.DataDescriptionInterface", 0x500000, dataDescriptionInterfaceMethodHashes, 12);
	ASSERT_NE(descriptions, nullptr);
	EXPECT_EQ(dataDescriptionInterfaceTable.SetEntry, &SetDescriptionEntry);
	const auto* empty = static_cast<const DataDescriptionObject*>(dataDescriptionInterfaceBinding._defaultObject);
	ASSERT_NE(empty, nullptr);
	EXPECT_EQ(dataDescriptionInterfaceTable.GetEntryCount(empty), 0);
	// The shared empty description counts as equal to no description at all.
	EXPECT_TRUE(dataDescriptionInterfaceTable.IsEqual(empty, nullptr, 0));

	// The reference type: a default value is a new description, whose text is the description's.
	const DataType* type = descriptions->_dataType;
	ASSERT_NE(type, nullptr);
	EXPECT_STREQ(type->GetId().GetCString(), "tarvo.DataDescriptionInterface#1");
	// Create reports through a pair, so the error is checked before the value is used.
	const CreatedValue created = type->_operations.Create(type);
	ASSERT_EQ(created._error, nullptr);
	ASSERT_NE(created._value, nullptr);
	DataDescription made;
	*made.GetSlot() = static_cast<DataDescriptionObject*>(created._value);
	// The pointer was written straight into the slot, which counts nothing, so the reference that
	// made gives back on Reset is added by hand.
	AddReference(made.Get());
	String* text = nullptr;
	DataDescriptionObject* value = made.Get();
	// Takes the address of the pointer, as IsEqual does, and hands out a string that the test has
	// to release.
	type->_operations.ToString(text, type, &value, nullptr);
	ASSERT_NE(text, nullptr);
	ReleaseStringRef(text);
	DataDescriptionObject* none = nullptr;
	EXPECT_TRUE(type->_operations.IsEqual(type, &value, &none, 1)) << "an empty description equals none";
	// The created description is given up while the object model is still running, before the
	// shut-down below.
	made.Reset();
	CaptureLines([] { FreeObjectModel(); });
	EXPECT_EQ(descriptions->_startValue, nullptr) << "released by the free callback";
}

TEST_F(DataDictionaryRegistrationTest, WithoutMemoryTheDescriptionsStartWithoutTheSharedEmptyOneAndNoError)
{
	coreFrameworkModule._initializer = nullptr;
	CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	// The start callback is called by hand below and gets the implementation as a mutable pointer,
	// hence the const_cast.
	auto* descriptions = const_cast<InterfaceImplementation*>(
		static_cast<const InterfaceImplementation*>(FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id("tarvo.DataDescriptionInterface#1"))));
	ASSERT_NE(descriptions, nullptr);
	ASSERT_NE(descriptions->_start, nullptr);
	// Counted after the regular start, so the comparison below covers only the second, failing
	// one.
	const Int live = _allocator.GetLiveBlockCount();
	_allocator.FailNextAllocations(1);
	// Runs the callback again on an interface that has already started, this time with its first
	// allocation failing.
	const InterfaceStart started = descriptions->_start(descriptions);
	// Allocation has to work again before the object model is shut down.
	_allocator.StopFailing();
	// Running out of memory shows only as a null value: with no error set, the start counts as
	// successful, and no block may be left behind.
	EXPECT_EQ(started._error, nullptr);
	EXPECT_EQ(started._value, nullptr);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
	CaptureLines([] { FreeObjectModel(); });
}

} // namespace
} // namespace tarvo
