// The string unit's registrations, in the order of its static initialisation:
// the adapter tables (filled by the array header's guarded initialiser), the
// unit, its references, the access-check key, XStringImpl and CStringImpl
// with their default objects, and the start-up entry that adds the
// conversions between String and the numbers. The string layer's own start
// fills the client tables early; binding writes the same functions again.
#include <iterator>
#include <utility>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/kernelmodule.h"
#include "implementation/errors/madeerrors.h"
#include "implementation/staticimplementation.h"
#include "implementation/strings/stringconversion_impl/stringconversions.h"
#include "implementation/strings/xstring_impl.h"
#include "implementation/strings/xstring_valuetypes.h"
#include "memory/memoryglobals.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/configuration.h"
#include "tarvo/string.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)
TARVO_CONFIGURATION_DEPENDENCY()

namespace tarvo
{

namespace
{

MadeErrorReferences madeErrors{};

// The number types the conversions join to String: the kernel's own
// declarations are registered here, and all are referenced so that they
// start first.
struct NumberType
{
	ObjectDeclaration* _declaration;
	const char* _id;
};
const NumberType NUMBER_TYPES[] = {{&float32DataType, "tarvo.DataTypes:tarvo.Float32"}, {&float64DataType, "tarvo.DataTypes:tarvo.Float64"},
	{&int32DataType, "tarvo.DataTypes:tarvo.Int32"}, {&int64DataType, "tarvo.DataTypes:tarvo.Int64"}, {nullptr, "tarvo.DataTypes:tarvo.UInt32"},
	{&uint64DataType, "tarvo.DataTypes:tarvo.UInt64"}};
constinit EntityReference numberTypeReferences[std::size(NUMBER_TYPES)]{};
// The String values are copy-on-write references.
constinit EntityReference cowReferenceTypeReference{};

const bool referenced = [] {
	ReferenceMadeErrors(madeErrors, &PRIVATE_TARVO_UNIT);
	ReferenceObject(&cowReferenceTypeReference, &PRIVATE_TARVO_UNIT, "tarvo.ParametricTypes:COWReference", "tarvo/parametric_type", false);
	for (size_t i = 0; i < std::size(NUMBER_TYPES); ++i)
	{
		const NumberType& type = NUMBER_TYPES[i];
		if (type._declaration)
			RegisterModuleDeclarationByName(type._declaration, EntityBase::KIND::OBJECT, type._id, &PRIVATE_TARVO_UNIT, 0);
		ReferenceObject(&numberTypeReferences[i], &PRIVATE_TARVO_UNIT, type._id, "tarvo/datatype", false);
	}
	return true;
}();

} // namespace

Bool g_disableStringAccessCheck = DeclareConfigBool("g_disableStringAccessCheck", &g_disableStringAccessCheck, false, 5, "");

namespace
{

// Both string interfaces carry the reference kind of the String objects.
constexpr UInt32 STRING_INTERFACE_FLAGS = 0x500000;

// The reference types of the interfaces, filled when they start.
DataType stringType{Id("uninitialized")};
DataType cstringType{Id("uninitialized")};

template <void (*FILL)(DataTypeOperations&)>
void BuildStringInterfaceType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, FILL);
}

constinit StaticImplementation<StringInterfaceTable, std::size(stringInterfaceMethodHashes)> stringImpl{};
constinit StaticImplementation<CStringInterfaceTable, std::size(cStringInterfaceMethodHashes)> cstringImpl{};

// The start makes the interface's default object, the stop frees it once.
template <CreatedObject (*MAKE)()>
InterfaceStart StartWithDefault(InterfaceImplementation* /*implementation*/)
{
	const CreatedObject made = MAKE();
	return {made._error, made._object};
}

template <void (*FREE)(void*)>
void StopWithDefault(InterfaceImplementation* implementation)
{
	if (void* object = std::exchange(implementation->_startValue, nullptr))
		FREE(object);
}

// The start-up job: the conversions between String and the numbers.
constinit InitializationEntity stringConversionsInitialization{};

const bool registered = [] {
	xstring::FillStringTable(stringImpl._slots);
	DefineStaticImplementation(stringImpl,
		{"tarvo.StringInterface#1", "tarvo.StringInterface", "XStringImpl", STRING_INTERFACE_FLAGS,
			&BuildStringInterfaceType<&FillStringValueOperations>, &stringType, &StartWithDefault<&MakeDefaultString>,
			&StopWithDefault<&FreeDefaultString>},
		stringInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	xstring::FillCStringTable(cstringImpl._slots);
	DefineStaticImplementation(cstringImpl,
		{"tarvo.CStringInterface#1", "tarvo.CStringInterface", "CStringImpl", STRING_INTERFACE_FLAGS,
			&BuildStringInterfaceType<&FillCStringValueOperations>, &cstringType, &StartWithDefault<&MakeDefaultCString>,
			&StopWithDefault<&FreeDefaultCString>},
		cStringInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	DefineInitialization(&stringConversionsInitialization, TARVO_UNIT_PATH, +[]() -> Bool { return RegisterStringConversions() == nullptr; },
		nullptr, &PRIVATE_TARVO_UNIT);
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		// After an exit without the kernel's end other threads may still use them.
		if (IsMemoryStarted())
			return;
		ReleaseEntityId(&cstringImpl._record);
		ReleaseEntityId(&stringImpl._record);
		for (DataType* type : {&stringType, &cstringType})
			type->ReleaseOwnedData();
	}
} releaseAtExit;

} // namespace

namespace xstring
{

const InterfaceImplementation& GetStringImplementationRecord()
{
	return stringImpl._record;
}

const InterfaceImplementation& GetCStringImplementationRecord()
{
	return cstringImpl._record;
}

} // namespace xstring

const DataType* GetStringDataType()
{
	return &stringType;
}

const DataType* GetCStringDataType()
{
	return &cstringType;
}

} // namespace tarvo
