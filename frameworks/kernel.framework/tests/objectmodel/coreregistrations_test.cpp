// The core's registrations against the kernel's extension-point registry:
// data types in "tarvo.DataTypes" and class entries in "tarvo.Classes".
#include "datatypedoubles.h"
#include "errorfixture.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/objectbase.h"

namespace tarvo
{
namespace
{

using datatypetest::DeclarationBinder;
using datatypetest::MakeTypedRecord;

class CoreRegistrationTest : public testing::ErrorFixture
{
protected:
	// Both globals are copied in the initializer list, before the body overwrites the table and a
	// test replaces the reference type.
	CoreRegistrationTest() : _savedPoints(extensionPointInterfaceTable), _savedReferenceType(classInterfaceBinding._referenceDataType)
	{
		Bind(outOfMemoryErrorClass);
		Bind(unknownErrorClass);
		EXPECT_EQ(InitExtensionPointRegistry(), nullptr);
		// Points the core's interface table straight at the kernel's functions, so registrations
		// made through it land in the registry that was just started.
		extensionPointInterfaceTable.FindExtensionPoint = &FindExtensionPoint;
		extensionPointInterfaceTable.AddExtension = &AddExtension;
		extensionPointInterfaceTable.FindExtension = &FindExtension;
		extensionPointInterfaceTable.RemoveExtension = &RemoveExtension;
		// The values of this type are pointers to a DataType, not DataType records themselves.
		MakeTypedRecord<const DataType*>(_recordType, "tarvo.DataType", VALUEKIND::BOX_INLINE);
		MakeTypedRecord<Int32>(_int32, "tarvo.Int32", VALUEKIND::BOX_INLINE);
	}

	// The registry is emptied first, then the globals are put back for later tests. The base
	// fixture goes last, so its error support is still there during the clean-up.
	void TearDown() override
	{
		FreeExtensionPointRegistry();
		extensionPointInterfaceTable = _savedPoints;
		classInterfaceBinding._referenceDataType = _savedReferenceType;
		ErrorFixture::TearDown();
	}

	static const Data* Find(const char* point, const char* id) { return FindExtension(FindExtensionPoint(Id(point)), Id(id)); }

	ExtensionPointInterfaceTable _savedPoints;
	const void* _savedReferenceType;
	DataType _recordType, _int32;
};

TEST_F(CoreRegistrationTest, RegisteredTypeIsFoundUnderItsId)
{
	// Bound before the registration, because the filed value is read back below as a _recordType.
	DeclarationBinder binder(dataTypeDataType, &_recordType);
	ASSERT_EQ(RegisterDataType(&_int32), nullptr);
	const Data* found = Find("tarvo.DataTypes", "tarvo.Int32");
	ASSERT_NE(found, nullptr);
	const void* record = found->GetTypedPtr(&_recordType);
	ASSERT_NE(record, nullptr);
	// The value holds the address of the type, so it is dereferenced once and compared by
	// identity: it must be _int32 itself, not an equal copy.
	EXPECT_EQ(*static_cast<const DataType* const*>(record), &_int32);
}

TEST_F(CoreRegistrationTest, ClassEntryComesAndGoes)
{
	// A plain pointer stands for the class reference: the registry only keeps the value.
	DataType classReference, strong;
	MakeTypedRecord<void*>(classReference, "test.ClassRef", VALUEKIND::BOX_INLINE);
	MakeTypedRecord<void*>(strong, "test.StrongClassRef", VALUEKIND::BOX_INLINE);
	// The entry is filed with the strong reference type derived from the bound one, which is why
	// it is read back below with &strong and not &classReference.
	classReference._derived[Int(DERIVEDTYPE::STRONG_REFERENCE)] = &strong;
	classInterfaceBinding._referenceDataType = &classReference;
	ComponentDescriptor descriptor{};
	descriptor._id = Id("test.Component");
	// Only the address of this variable matters; it is never used as a real ClassImpl.
	int classRecord = 0;
	RegisterClassEntry(&descriptor, reinterpret_cast<ClassImpl*>(&classRecord), 0);
	const Data* found = Find("tarvo.Classes", "test.Component");
	ASSERT_NE(found, nullptr);
	EXPECT_EQ(*static_cast<void* const*>(found->GetTypedPtr(&strong)), &classRecord);
	// The descriptor alone is enough to remove the entry, since its _id is the key the entry was
	// filed under.
	EXPECT_EQ(UnregisterClassEntry(&descriptor), nullptr);
	EXPECT_EQ(Find("tarvo.Classes", "test.Component"), nullptr);
}

} // namespace
} // namespace tarvo
