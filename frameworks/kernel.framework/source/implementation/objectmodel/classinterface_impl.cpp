// ClassImpl registered as the implementation of "tarvo.ClassInterface#1".
#include "implementation/objectmodel/classinterface_impl.h"

#include "implementation/objectmodel/classimpl.h"
#include "implementation/datatypes/interfacetype.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "tarvo/baseref.h"
#include "tarvo/interfaceimplementation.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.ClassInterface#1";
// Sizes the slot array as well as the template argument. With fewer initialisers than this the
// remaining slots would be null without a compile error, so a new operation changes both.
constexpr Int SLOT_COUNT = 24;

// The function slots lie right before the implementation record.
using RegisteredImplementation = StaticImplementation<MethodSlot[SLOT_COUNT], SLOT_COUNT>;

// The casts erase the signatures, so the compiler can't notice two swapped entries. Position alone
// identifies a function, from slot 0 for Free to slot 23 for AddComponentWithFlag, and
// classInterfaceMethodHashes has to follow the same order.
RegisteredImplementation classImplementation{
	{reinterpret_cast<MethodSlot>(&ClassImpl::Free),
		reinterpret_cast<MethodSlot>(&ClassImpl::Alloc),
		reinterpret_cast<MethodSlot>(&ClassImpl::GetId),
		reinterpret_cast<MethodSlot>(&ClassImpl::GetKind),
		reinterpret_cast<MethodSlot>(&ClassImpl::GetComponents),
		reinterpret_cast<MethodSlot>(&ClassImpl::AddComponent),
		reinterpret_cast<MethodSlot>(&ClassImpl::RemoveLastComponent),
		reinterpret_cast<MethodSlot>(&ClassImpl::FinalizeWithoutComponents),
		reinterpret_cast<MethodSlot>(&ClassImpl::IsFinalizedEmpty),
		reinterpret_cast<MethodSlot>(&ClassImpl::AddSuperClass),
		reinterpret_cast<MethodSlot>(&ClassImpl::Finalize),
		reinterpret_cast<MethodSlot>(&ClassImpl::IsFinalized),
		reinterpret_cast<MethodSlot>(&ClassImpl::GetImplementedInterfaces),
		reinterpret_cast<MethodSlot>(&ClassImpl::Create),
		reinterpret_cast<MethodSlot>(&ClassImpl::CreatePointer),
		reinterpret_cast<MethodSlot>(&ClassImpl::ToString),
		reinterpret_cast<MethodSlot>(&ClassImpl::FreeInstance),
		reinterpret_cast<MethodSlot>(&ClassImpl::DestructInstance),
		reinterpret_cast<MethodSlot>(&ClassImpl::CopyInstance),
		reinterpret_cast<MethodSlot>(&ClassImpl::GetMTable),
		reinterpret_cast<MethodSlot>(&ClassImpl::SetMethodFlag),
		reinterpret_cast<MethodSlot>(&ClassImpl::RemoveCallbackEntry),
		reinterpret_cast<MethodSlot>(&ClassImpl::AddCallbackEntry),
		reinterpret_cast<MethodSlot>(&ClassImpl::AddComponentWithFlag)},
	{}};

// A value of the interface's type is the word that refers to the class.
ClassImpl* ClassOf(const void* value)
{
	return *static_cast<ClassImpl* const*>(value);
}

// Class references are counted blocks; the last release frees the class.
void AddClassReference(const DataType*, const void* value)
{
	// A null word refers to no class and takes no reference; RemoveClassReference skips it too,
	// which keeps the two balanced.
	if (ClassImpl* cls = ClassOf(value))
		AddReference(cls);
}

void RemoveClassReference(const DataType*, const void* value)
{
	if (ClassImpl* cls = ClassOf(value))
		ReleaseClassRef(cls);
}

String*& ClassToString(String*& out, const DataType*, const void* value, const FormatStatement* const* format)
{
	// The format comes as the address of a pointer, and a missing address is passed on as a null
	// format.
	return ClassImpl::ToString(out, ClassOf(value), format ? *format : nullptr);
}

void FillClassReferenceOperations(DataTypeOperations& operations)
{
	// Both count operations have to be replaced together: a copy counted one way and released
	// another would free the class early or never.
	operations.AddReference = &AddClassReference;
	operations.RemoveReference = &RemoveClassReference;
	operations.ToString = &ClassToString;
}

void BuildClassInterfaceType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &FillClassReferenceOperations);
}

DataType classInterfaceType{Id("uninitialized")};

// The initialiser exists for its side effect, registering during static initialisation. It must
// stay below classImplementation and classInterfaceType: variables of one translation unit are
// initialised in order of definition, and a constructor that ran later could overwrite what the
// registration stored.
const bool classInterfaceRegistered = [] {
	DefineStaticImplementation(classImplementation,
		{INTERFACE_ID, "tarvo.ClassInterface", "ClassImpl", 0x400000,
			&BuildClassInterfaceType, &classInterfaceType, nullptr, nullptr},
		classInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

} // namespace

const InterfaceImplementation& GetClassInterfaceImplementation()
{
	// The record is a static object, so its address holds for the whole run.
	return classImplementation._record;
}

} // namespace tarvo
