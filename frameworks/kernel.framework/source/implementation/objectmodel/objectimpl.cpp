// ObjectImpl, the component every class starts from ("tarvo.Object#1"), and
// the base object class made of it alone.
// The entity registry's unit is object_impl.cpp beside it.
#include "implementation/objectmodel/classimpl.h"
#include "implementation/kernelmodule.h"
#include "tarvo/classdefinition.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/numbertexts.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr char OBJECT_IMPL_ID[] = "net.tarvo.core.impl.Object.ObjectImpl";

// Data-less: the component's word is the object's self pointer.
void* ObjectOf(const void* self)
{
	return *static_cast<void* const*>(self);
}

String*& ObjectToString(void* self, String*& out, const FormatStatement* const* /*format*/)
{
	const void* object = ObjectOf(self);
	const ClassImpl* cls = ClassImpl::Of(object);
	return FormatIdAtAddress(out, cls ? cls->_id : GetEmptyId(), object);
}

Bool IsEqual(const void* /*self*/, const void* /*other*/)
{
	return true;
}

Int Compare(const void* /*self*/, const void* /*other*/)
{
	return 0;
}

UInt GetHashCode(const void* /*self*/)
{
	return 0;
}

// The object itself, with one more reference, when its class has the
// interface's block.
Result<void*> PrivateGetAdapter(const void* self, const ObjectInterfaceDeclaration* interface)
{
	void* object = ObjectOf(self);
	if (!interface || !FindInterfaceBlock(object, *interface))
		return {nullptr, nullptr};
	AddReference(object);
	return {nullptr, object};
}

const ObjectInterfaceDeclaration* const objectInterfaces[] = {&objectDeclaration};

const MethodSlot objectMethods[] = {reinterpret_cast<MethodSlot>(&ObjectToString), reinterpret_cast<MethodSlot>(&InitObjectImpl),
	reinterpret_cast<MethodSlot>(&IsEqual), reinterpret_cast<MethodSlot>(&Compare), reinterpret_cast<MethodSlot>(&GetHashCode),
	reinterpret_cast<MethodSlot>(&PrivateGetAdapter)};

const ComponentMethods objectImplMethods[] = {{&objectDeclaration, objectMethods, 6}};

// The base class is built through the class interface into the Object
// block: the implementation and the block's offset come first.
EntityReference classInterfaceReference;
EntityReference objectInterfaceReference;
// Its classes are filed under strong class references.
constinit EntityReference strongReferenceTypeReference{};

const bool interfacesReferenced = [] {
	ReferenceObject(&strongReferenceTypeReference, &PRIVATE_TARVO_UNIT, "tarvo.ParametricTypes:StrongReference", "tarvo/parametric_type", false);
	ReferenceInterface(&classInterfaceReference, "tarvo.ClassInterface#1", &PRIVATE_TARVO_UNIT, "tarvo/objectbase", nullptr, false);
	ReferenceInterface(&objectInterfaceReference, "tarvo.Object#1", &PRIVATE_TARVO_UNIT, "tarvo/objectbase", nullptr, false);
	objectInterfaceReference._kind = EntityReference::KIND(EntityBase::KIND::VIRTUAL_INTERFACE);
	return true;
}();

ComponentDefinition objectImpl{};
ClassDefinition baseObjectClass{};

const bool objectImplDefined = [] {
	objectImpl._interfaces = objectInterfaces;
	objectImpl._interfaceCount = 1;
	objectImpl._size = 0;
	objectImpl._alignment = 1;
	objectImpl._selfPtrOffset = 0;
	objectImpl._methods = objectImplMethods;
	objectImpl._methodBlockCount = 1;
	DefineComponent(objectImpl, OBJECT_IMPL_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineClass(baseObjectClass, OBJECT_IMPL_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &objectImpl, nullptr);
	return true;
}();

} // namespace

ErrorMarker InitObjectImpl(void* /*self*/)
{
	return nullptr;
}

ComponentDescriptor& objectImplDescriptor = objectImpl;

} // namespace tarvo
