// ClassImpl registered as the implementation of "tarvo.ClassInterface#1".
#include "implementation/classinterface_impl.h"

#include "implementation/classimpl.h"
#include "implementation/kernelmodule.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/methodhash.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.ClassInterface#1";
// Sizes both the function array and the hash array. One initializer too many fails to compile, one
// too few leaves a null slot or a zero hash at the end.
constexpr Int SLOT_COUNT = 24;

// The function slots lie right before the implementation record.
struct RegisteredImplementation
{
	// The member order is what places the slots before the record, so nothing may be inserted
	// between the two.
	MethodSlot _functions[SLOT_COUNT];
	InterfaceImplementation _record;
};

// Position is what ties a function to its hash: index 5 is AddComponent here and in
// classInterfaceHashes, index 23 is AddComponentWithFlag in both. The casts erase the function
// types, so the compiler cannot notice two slots that changed places; add or move a method in both
// lists together. The record starts empty and is filled by the initializer below.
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

// Each hash covers the interface id, the method name and the signature text. The text is an
// ordinary string that the compiler does not compare with the ClassImpl function, so a changed
// signature must be changed here by hand as well. The array stands above classInterfaceRegistered
// because dynamic initialization within a unit follows the order of definition.
UInt classInterfaceHashes[SLOT_COUNT] = {
	HashMethod(INTERFACE_ID, "Free", "void(ClassImpl*)"),
	HashMethod(INTERFACE_ID, "Alloc", "ClassImpl*(const Id&, Int32)"),
	HashMethod(INTERFACE_ID, "GetId", "const Id&(const ClassImpl*)"),
	HashMethod(INTERFACE_ID, "GetKind", "UInt32(const ClassImpl*)"),
	HashMethod(INTERFACE_ID, "GetComponents", "ValueBlock(const ClassImpl*)"),
	HashMethod(INTERFACE_ID, "AddComponent", "Result<Int>(ClassImpl*, const ComponentDescriptor*)"),
	HashMethod(INTERFACE_ID, "RemoveLastComponent", "void(ClassImpl*)"),
	HashMethod(INTERFACE_ID, "FinalizeWithoutComponents", "ErrorMarker(ClassImpl*)"),
	HashMethod(INTERFACE_ID, "IsFinalizedEmpty", "Bool(const ClassImpl*)"),
	HashMethod(INTERFACE_ID, "AddSuperClass", "ErrorMarker(ClassImpl*, ClassImpl*)"),
	HashMethod(INTERFACE_ID, "Finalize", "ErrorMarker(ClassImpl*)"),
	HashMethod(INTERFACE_ID, "IsFinalized", "Bool(const ClassImpl*)"),
	HashMethod(INTERFACE_ID, "GetImplementedInterfaces", "const ImplementedInterfaceArray*(const ClassImpl*)"),
	HashMethod(INTERFACE_ID, "Create", "Result<void*>&(Result<void*>&, ClassImpl*)"),
	HashMethod(INTERFACE_ID, "CreatePointer", "CreatedObject(ClassImpl*)"),
	HashMethod(INTERFACE_ID, "ToString", "String*&(String*&, const ClassImpl*, const FormatStatement*)"),
	HashMethod(INTERFACE_ID, "FreeInstance", "void(void*)"),
	HashMethod(INTERFACE_ID, "DestructInstance", "void(void*)"),
	HashMethod(INTERFACE_ID, "CopyInstance", "ErrorMarker(const void*, void*)"),
	HashMethod(INTERFACE_ID, "GetMTable", "const MTable*(const ClassImpl*)"),
	HashMethod(INTERFACE_ID, "SetMethodFlag", "UInt8*(ClassImpl*, Int, Int)"),
	HashMethod(INTERFACE_ID, "RemoveCallbackEntry", "void(ClassImpl*, const CallbackEntry&)"),
	HashMethod(INTERFACE_ID, "AddCallbackEntry", "Result<CallbackEntry>(ClassImpl*, const DelegateBase&)"),
	HashMethod(INTERFACE_ID, "AddComponentWithFlag", "Result<Int>(ClassImpl*, const ComponentDescriptor*, UInt8)"),
};

// The functions are fixed in the static table, so starting has nothing to build and returns both
// members null; stopping likewise has nothing to undo.
InterfaceStart StartClassInterface(InterfaceImplementation*)
{
	return {nullptr, nullptr};
}

void StopClassInterface(InterfaceImplementation*) {}

const bool classInterfaceRegistered = [] {
	InterfaceImplementation& record = classImplementation._record;
	// The key is the interface id without its "#1" ending, while the entity below is registered
	// under the full id.
	record._configurationKey = "tarvo.ClassInterface";
	record._implementationName = "ClassImpl";
	record._functions = classImplementation._functions;
	record._methodHashes = classInterfaceHashes;
	record._slotCount = SLOT_COUNT;
	record._start = &StartClassInterface;
	record._stop = &StopClassInterface;
	// Comes last because it hands out the record's address: by then the names, slots, hashes and
	// callbacks are all in place.
	DefineEntity(&record, EntityBase::KIND::INTERFACE, Id(INTERFACE_ID), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH, 0x400000);
	return true;
}();

} // namespace

// The reference is valid at any time, but the record's fields are filled only once this unit's
// static initialization has run.
const InterfaceImplementation& GetClassInterfaceImplementation()
{
	return classImplementation._record;
}

} // namespace tarvo
