/*
 * Builds the format-neutral serializer classes and the state that concrete formats share. A
 * describe call made on SerializerState goes on to the description in _desc, and becomes an
 * illegal-state error when none is being built. Option reads run through FindOption, which asks
 * the serializer's dictionary object for the key and turns a failure into a null pointer, so the
 * two readers fall back to their defaults. The classes are defined by the initializer of
 * `registered`, during static initialization, the base ahead of the reader and writer that name
 * its declaration.
 */
#include "implementation/documents/dataserialize_impl.h"

#include <iterator>
#include <new>

#include "implementation/documents/dataformat_utility.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/data.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/entity.h"
#include "tarvo/objectbase.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

constinit ComponentDefinition dataSerializeBaseComponent{};
constinit ComponentDefinition dataSerializeReaderComponent{};
constinit ComponentDefinition dataSerializeWriterComponent{};

namespace
{

ErrorMarker SetupMissing(const char* message)
{
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, message, {});
}

// The stored value of the option when it has the type, else null.
const void* FindOption(void* options, const char* key, const DataType* type, Data& found)
{
	// Both types are looked up at run time and can be null, so they are tested before a key is
	// built from them.
	const DataType* keyType = GetDeclaredType(internedIdDataType);
	if (!options || !keyType || !type)
		return nullptr;
	InternedId interned;
	if (interned.Init(Id(key)))
		return nullptr;
	// Starts as no error and an empty Data, and serves both as the call's fallback and as the
	// place the method writes to.
	Result<Data> result{nullptr, Data()};
	// A missing key leaves its not-found error with the thread: the default holds.
	CallObjectFunction<DataDictionaryObjectMethods::GetDataMethod, Result<Data>&>(options, dataDictionaryObjectInterfaceDeclaration,
		DataDictionaryObjectMethods::GET_DATA, result, result, ConstDataPtr{keyType, &interned});
	if (result._error)
		return nullptr;
	// The value moves into the caller's `found` because the returned pointer refers to what
	// `found` holds. It is valid only as long as that object lives.
	found = static_cast<Data&&>(result._value);
	return found.GetTypedPtr(type);
}

} // namespace

ErrorMarker SerializerState::DescribeElement(const Char* name, const DataType* type, Int offset, const void* access, UInt32 flags, UInt mask,
	UInt value)
{
	// The reading flag selects the message only; both directions fail with the same error code.
	if (!_desc)
		return SetupMissing(_reading ? "DescribeElement failed." : "DescribeElement setup missing");
	return _desc->DescribeElement(name, type, offset, access, flags, mask, value);
}

ErrorMarker SerializerState::PrepareHelperClass(HelperFactory factory, HelperDeleter deleter, HelperHook readHook, HelperHook writeHook,
	UInt32 flags)
{
	if (!_desc)
		return SetupMissing("PrepareHelperClass setup missing");
	return _desc->PrepareHelperClass(factory, deleter, readHook, writeHook, flags);
}

ErrorMarker SerializerState::RegisterDefaults(HelperFactory factory, HelperDeleter deleter)
{
	if (!_desc)
		return SetupMissing("RegisterDefaults setup missing");
	return _desc->RegisterDefaults(factory, deleter);
}

ErrorMarker SerializerState::RegisterObjectSubstitution(const DelegateBase& substitution)
{
	// Addresses are compared, not contents: a different delegate with an equal payload is still
	// copied.
	if (&substitution == &_substitution)
		return nullptr;
	// The delegate type's copy: a refused copy leaves the slot empty.
	const DataType* type = GetBuiltinDataType(BUILTIN_DELEGATE_BASE_INDEX);
	return type->_operations.CopyFrom(type, &_substitution, &substitution, 1);
}

Id ReadIdOption(void* options, const char* key)
{
	Data found;
	const void* value = FindOption(options, key, GetDeclaredType(idDataType), found);
	// The Id is copied into the return value while `found` still holds the original.
	return value ? *static_cast<const Id*>(value) : Id();
}

Bool ReadBoolOption(void* options, const char* key)
{
	Data found;
	const void* value = FindOption(options, key, GetDeclaredType(boolDataType), found);
	// A missing option, one of another type and a stored false all give false, so a caller cannot
	// tell them apart.
	return value && *static_cast<const Bool*>(value);
}

namespace
{

// The base leaves every format to its serializers: no format, and every
// operation succeeds without doing anything.
const Id& BaseGetFormat(void*)
{
	// The slot returns a reference, so the Id has to outlive the call; a local one would dangle.
	return GetEmptyId();
}

ErrorMarker BaseDescribeElement(void*, const char*, const DataType*, Int, const void*, UInt32, UInt, UInt)
{
	return nullptr;
}

ErrorMarker BasePrepareHelperClass(void*, HelperFactory, HelperDeleter, HelperHook, HelperHook, UInt32)
{
	return nullptr;
}

ErrorMarker BaseRegisterObjectSubstitution(void*, const DelegateBase&)
{
	return nullptr;
}

ErrorMarker BaseRegisterDefaults(void*, HelperFactory, HelperDeleter)
{
	return nullptr;
}

ErrorMarker BaseWriteDocument(void*, const Id&, const ConstDataPtr&)
{
	return nullptr;
}

ErrorMarker BaseReadDocument(void*, const Id&, const DataPtr&)
{
	return nullptr;
}

void ConstructBaseData(void* data)
{
	// Placement new: the memory belongs to the component system, and DestructBaseData ends the
	// object without freeing it.
	new (data) DataSerializeBaseData();
}

void DestructBaseData(void* data)
{
	static_cast<DataSerializeBaseData*>(data)->~DataSerializeBaseData();
}

template <typename F>
MethodSlot Slot(F function)
{
	// The cast drops the signature, so the compiler no longer checks a function against its slot.
	// Each function here must match the type its callers cast back to.
	return reinterpret_cast<MethodSlot>(function);
}

// The position is the slot number and must follow DATASERIALIZEMETHOD: BaseGetFormat is 0,
// BaseRegisterDefaults is 4.
const MethodSlot baseMethods[] = {Slot(&BaseGetFormat), Slot(&BaseDescribeElement), Slot(&BasePrepareHelperClass),
	Slot(&BaseRegisterObjectSubstitution), Slot(&BaseRegisterDefaults)};
const MethodSlot writerMethods[] = {Slot(&BaseWriteDocument)};
const MethodSlot readerMethods[] = {Slot(&BaseReadDocument)};

const ObjectInterfaceDeclaration* const baseInterfaces[] = {&dataSerializeInterfaceDeclaration};
const ObjectInterfaceDeclaration* const writerInterfaces[] = {&dataSerializeWriterInterfaceDeclaration};
const ObjectInterfaceDeclaration* const readerInterfaces[] = {&dataSerializeReaderInterfaceDeclaration};

const ComponentMethods baseBlocks[] = {{&dataSerializeInterfaceDeclaration, baseMethods, Int(std::size(baseMethods))}};
const ComponentMethods writerBlocks[] = {{&dataSerializeWriterInterfaceDeclaration, writerMethods, Int(std::size(writerMethods))}};
const ComponentMethods readerBlocks[] = {{&dataSerializeReaderInterfaceDeclaration, readerMethods, Int(std::size(readerMethods))}};

constinit ClassDefinition baseClass{};
constinit ClassDefinition readerClass{};
constinit ClassDefinition writerClass{};
constinit ObjectDeclaration baseClassDeclaration{};
constinit EntityReference baseClassReference{};

// A reader or writer base: its own array member, no copy, on the base class.
template <ComponentDefinition* COMPONENT>
void DefineSerializerClass(ClassDefinition& definition, const char* id, const ObjectInterfaceDeclaration* const* interfaces,
	const ComponentMethods* blocks)
{
	// The copy step is a plain function pointer without context, so the component is a template
	// argument and each class gets its own instance of the function.
	const ComponentSteps steps{&ConstructBaseData, &DestructBaseData, nullptr, nullptr, &CopyNotImplemented<COMPONENT>};
	DefineKernelComponent(*COMPONENT, id, &PRIVATE_TARVO_UNIT, steps, Int(sizeof(DataSerializeBaseData)), Int(alignof(DataSerializeBaseData)),
		interfaces, blocks);
	DefineClass(definition, id, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, COMPONENT, &baseClassDeclaration, TARVO_SOURCE_LOCATION);
}

// The bool exists only so that its initializer runs this code once at static initialization.
const bool registered = [] {
	// The base component has no data of its own: size 0, the smallest alignment 1 and no construct
	// or destruct steps.
	DefineKernelComponent(dataSerializeBaseComponent, "tarvo.DataSerializeBaseClass", &PRIVATE_TARVO_UNIT, {}, 0, 1, baseInterfaces, baseBlocks);
	DefineClass(baseClass, "tarvo.DataSerializeBaseClass", &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &dataSerializeBaseComponent, nullptr,
		TARVO_SOURCE_LOCATION);
	// No pointer to baseClass is passed to these two calls. The id text alone ties the reference
	// and the declaration to it, so it must be the same in each call.
	ReferenceObject(&baseClassReference, &PRIVATE_TARVO_UNIT, "tarvo.DataSerializeBaseClass", "tarvo/dataserialize", false);
	RegisterModuleDeclarationByName(&baseClassDeclaration, EntityBase::KIND::OBJECT, "tarvo.DataSerializeBaseClass", &PRIVATE_TARVO_UNIT, 0);

	DefineSerializerClass<&dataSerializeReaderComponent>(readerClass, "tarvo.DataSerializeReaderClass", readerInterfaces, readerBlocks);
	DefineSerializerClass<&dataSerializeWriterComponent>(writerClass, "tarvo.DataSerializeWriterClass", writerInterfaces, writerBlocks);
	return true;
}();

} // namespace

} // namespace tarvo
