// The core's default for each of the 22 operations: the element operations
// that a type lacks report the missing function instead of crashing, and the
// value-box operations and Create are built from the element operations.
#include <cstring>

#include "tarvo/boxoperations.h"
#include "tarvo/datatype.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/formattobuffer.h"
#include "tarvo/system.h"
#include "tarvo/texterrors.h"
#include "tarvo/textresult.h"

// Fills the gaps in a type's operation table, so that its slots can be called without a null
// check. InstallDefaultOperations copies entries of one constant table into the empty slots and
// keeps those the type brought itself. Missing operations that return an ErrorMarker give an
// error, while most others report a stop and then return nothing or a fixed value. The Call
// functions and the box operations go through the record, so the defaults must be installed before
// they are used.
TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

// The box template takes this object's address as its argument, so allocation errors and
// missing-function errors share one location.
const SourceLocation dataTypeDefaultsLocation{"frameworks/core.framework/source/tarvo/datatype", UInt(__LINE__), nullptr};

namespace
{

// The type's text gets Id::MAX_LENGTH and the rest 64: the longest stop, for RemoveReference,
// needs 51 characters and the terminator.
constexpr Int STOP_CAPACITY = Id::MAX_LENGTH + 64;

// Callers pass their own __LINE__, so that the report points at the default that was reached and
// not at this helper.
void StopNotImplemented(const char* function, const DataType* type, Int line)
{
	char text[STOP_CAPACITY];
	FormatToBuffer(text, STOP_CAPACITY, "Stop: Function %s not implemented by %s.", function, GetTypeText(type));
	ReportStop(text, line, __FILE__);
}

ErrorMarker NotImplementedError(const char* function, const DataType* type)
{
	return CreateFormattedError(TEXTERROR::FUNCTION_NOT_IMPLEMENTED, &dataTypeDefaultsLocation, "Function %s not implemented by %s.", function,
		GetTypeText(type));
}

void DefaultConstruct(const DataType* type, void*, Int)
{
	StopNotImplemented("Construct", type, __LINE__);
}

void DefaultDestruct(const DataType* type, void*, Int)
{
	StopNotImplemented("Destruct", type, __LINE__);
}

void DefaultMoveConstruct(const DataType* type, void*, void*, Int)
{
	StopNotImplemented("MoveConstruct", type, __LINE__);
}

void DefaultMoveFrom(const DataType* type, void*, void*, Int)
{
	// Gives two reports, for the two steps that a move assignment can be built from; neither names
	// MoveFrom.
	StopNotImplemented("Destruct", type, __LINE__);
	StopNotImplemented("MoveConstruct", type, __LINE__);
}

ErrorMarker DefaultCopyFrom(const DataType* type, void*, const void*, Int)
{
	return NotImplementedError("CopyFrom", type);
}

void DefaultAddReference(const DataType* type, const void*)
{
	StopNotImplemented("AddReference", type, __LINE__);
}

void DefaultRemoveReference(const DataType* type, const void*)
{
	StopNotImplemented("RemoveReference", type, __LINE__);
}

String*& DefaultToString(String*& out, const DataType* type, const void* value, const FormatStatement* const*)
{
	char text[STOP_CAPACITY];
	// Prints the address and never reads the value, so null works too: an address of 0x7F ends the
	// text with (0x000000000000007F).
	FormatToBuffer(text, STOP_CAPACITY, "%s(0x%016llX)", GetTypeText(type), static_cast<unsigned long long>(reinterpret_cast<UInt>(value)));
	return SetStringFromText(out, text);
}

Bool DefaultIsEqual(const DataType* type, const void*, const void*, Int32)
{
	StopNotImplemented("IsEqual", type, __LINE__);
	return false;
}

Int32 DefaultCompare(const DataType* type, const void*, const void*)
{
	StopNotImplemented("Compare", type, __LINE__);
	// A caller that tests only the sign takes this as a being less than b.
	return -2;
}

UInt DefaultGetHashCode(const DataType* type, const void*)
{
	StopNotImplemented("GetHashCode", type, __LINE__);
	return 0;
}

ErrorMarker DefaultDescribeIO(const DataType* type, DataSerializer*)
{
	return NotImplementedError("DescribeIO", type);
}

ErrorMarker DefaultParseResourceTag(const DataType* type, const void*)
{
	return NotImplementedError("ParseResourceTag", type);
}

using Box = boxoperations::Generic<&dataTypeDefaultsLocation>;

// Entries are matched to slots by position alone. Neighbours such as Construct and Destruct have
// the same signature, so swapping them would still compile.
constexpr DataTypeOperations DEFAULT_OPERATIONS{
	&DefaultConstruct,
	&DefaultDestruct,
	&DefaultMoveConstruct,
	&DefaultMoveFrom,
	&DefaultCopyFrom,
	&DefaultAddReference,
	&DefaultRemoveReference,
	&DefaultToString,
	&DefaultIsEqual,
	&DefaultCompare,
	&DefaultGetHashCode,
	&DefaultDescribeIO,
	&Box::Create,
	&DefaultParseResourceTag,
	&Box::BoxConstruct,
	&Box::BoxDestruct,
	&Box::BoxCopyFrom,
	&Box::BoxCopyConstruct,
	&Box::BoxMoveFrom,
	&Box::BoxMoveConstruct,
	&Box::BoxGetPointer,
	&Box::BoxIsEqual,
};

} // namespace

// Handles the table as 22 plain function pointers, copied out and back with memcpy because the
// slots have different types. A second call changes nothing, since no slot is empty any more.
void DataType::InstallDefaultOperations()
{
	using Slot = void (*)();
	static_assert(sizeof(Slot) == sizeof(void*));
	Slot slots[22];
	memcpy(slots, &_operations, sizeof(slots));
	Slot defaults[22];
	memcpy(defaults, &DEFAULT_OPERATIONS, sizeof(defaults));
	for (Int i = 0; i < 22; ++i)
		if (!slots[i])
			slots[i] = defaults[i];
	memcpy(static_cast<void*>(&_operations), slots, sizeof(slots));
}

const DataType* DataType::Strip() const
{
	const DataType* type = this;
	// Follows the wrappers down, so Const over Opaque over Int32 gives Int32. A wrapper without an
	// underlying type gives null, which callers must handle.
	while (type && type->Has(VALUEKIND::QUALIFIER_MASK))
		type = type->_underlying;
	return type;
}

String*& CallTypeToString(String*& out, const DataType* type, const void* value, const FormatStatement* const* format)
{
	return type->_operations.ToString(out, type, value, format);
}

ErrorMarker CallTypeDescribeIO(const DataType* type, DataSerializer* stream)
{
	return type->_operations.DescribeIO(type, stream);
}

CreatedValue CallTypeCreate(const DataType* type)
{
	return type->_operations.Create(type);
}

} // namespace tarvo
