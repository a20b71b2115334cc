// Reading the registry: member texts, function lookups by name, calls with
// type-erased arguments and the search of virtual methods by offset.
#include <cstdio>
#include <cstring>

#include "implementation/errors/kernelerrors.h"
#include "implementation/objectmodel/atformat.h"
#include "implementation/objectmodel/reflectionregistry.h"
#include "tarvo/datatypelib.h"
#include "tarvo/errorlocation.h"
#include "tarvo/objectbase.h"
#include "tarvo/objectinterface.h"
#include "tarvo/stringtextfrontends.h"
#include "tarvo/textresult.h"

namespace tarvo
{

namespace
{

// One byte more than the longest id, for the terminating null; longer paths are cut to fit.
constexpr Int PATH_CAPACITY = Id::MAX_LENGTH + 1;

// Recurses to the outermost owner first, so names come out from the outside in, and returns the
// characters written without the null. With size 8 and the path "abc.defgh", the owner gives 3 and
// the dot 4; snprintf then has 4 bytes left, reports 5, and the result is clamped to 4 + 4 - 1 =
// 7.
Int WritePath(char* buffer, Int size, const ReflectionMember* member)
{
	Int length = 0;
	// An owner that has no owner itself is the global namespace. It is left out, so top-level
	// members start without a dot.
	if (member->_owner && member->_owner->_owner)
	{
		length = WritePath(buffer, size, member->_owner);
		// The dot overwrites the null of the owner's path, and the snprintf below writes a new
		// one. The check keeps one byte free for it.
		if (length < size - 1)
			buffer[length++] = '.';
	}
	// snprintf reports the length the whole name would need, not what it wrote, hence the clamp in
	// the return value.
	const int written = snprintf(buffer + length, size_t(size - length), "%s", IdText(member->_name));
	return length + (written < size - length ? written : size - length - 1);
}

// Appends while the text is whole: after a failed append out stays null.
void Append(String*& out, const char* text)
{
	if (out)
		AppendTextToString(out, text);
}

void AppendParameter(String*& out, const ReflectionParameter& parameter, const FormatStatement* const* format)
{
	if (!out)
		return;
	String* text = nullptr;
	ParameterToString(text, {parameter._type, parameter._typeText, Int32(parameter._flags)}, format);
	if (text)
	{
		AppendStringToString(out, text);
		ReleaseStringRef(text);
		return;
	}
	// Without the parameter's text the whole signature is given up: the partial string is
	// released, and the null makes the later appends do nothing.
	ReleaseStringRef(out);
	out = nullptr;
}

// Builds "result path(first, second)", with "static " in front for a plain function owned by a
// class and " const" behind for a const method. A function in a namespace has the same kind as a
// static one, so the owner's kind decides. Returns null once a part could not be made.
String* FunctionToString(const ReflectionFunction* function, const char* path, const FormatStatement* const* format)
{
	String* out = nullptr;
	const Bool isStatic = function->_kind == REFLECTIONKIND::FUNCTION && function->_owner && function->_owner->_kind == REFLECTIONKIND::CLASS;
	SetStringFromText(out, isStatic ? "static " : "");
	AppendParameter(out, function->_result, format);
	Append(out, " ");
	Append(out, path);
	Append(out, "(");
	for (Int index = 0; index < function->_parameters.GetCount(); ++index)
	{
		if (index > 0)
			Append(out, ", ");
		AppendParameter(out, function->_parameters[index], format);
	}
	Append(out, function->_kind == REFLECTIONKIND::CONST_METHOD ? ") const" : ")");
	return out;
}

// The result is either a literal or the caller's buffer, so the buffer has to live until the error
// text has been made.
const char* ContainerText(char (&buffer)[PATH_CAPACITY], const ReflectionMember* container)
{
	if (!container)
		return "nullptr";
	WriteMemberPath(buffer, PATH_CAPACITY, container);
	return buffer;
}

// The entry of a virtual method in the object's method table, or null.
const MethodEntry* FindVirtualEntry(const ReflectionFunction* function, const ValueBlock& arguments)
{
	const auto* cls = static_cast<const ReflectionClass*>(function->_owner);
	// The cast above is only used after the owner's kind has been checked; namespaces own
	// functions too.
	if (arguments._count == 0 || !cls || cls->_kind != REFLECTIONKIND::CLASS || !cls->_objectInterface)
		return nullptr;
	// The first argument word holds the object pointer itself.
	const void* object = *static_cast<const void* const*>(arguments._first);
	if (!object)
		return nullptr;
	const auto* table = reinterpret_cast<const UInt8*>(GetMTable(object));
	// Both offsets count bytes, hence the UInt8 pointer: the interface's part starts at its offset
	// in the table, and the method's entry lies at its own offset within that part.
	const auto* entry = reinterpret_cast<const MethodEntry*>(table + cls->_objectInterface->GetMTableOffset() + function->_methodOffset);
	return entry->_function ? entry : nullptr;
}

} // namespace

void WriteMemberPath(char* buffer, Int size, const ReflectionMember* member)
{
	buffer[0] = 0;
	WritePath(buffer, size, member);
}

String* MemberToString(const ReflectionMember* member, const FormatStatement* format)
{
	char path[PATH_CAPACITY];
	WriteMemberPath(path, PATH_CAPACITY, member);
	if (member->_kind & REFLECTIONKIND::ANY_FUNCTION)
		return FunctionToString(static_cast<const ReflectionFunction*>(member), path, &format);
	String* out = nullptr;
	return SetStringFromText(out, path);
}

// A function with a fixed callee is called directly; without one, the entry is looked up in the
// object's method table on each call, so the object's class decides which code runs. All checks
// come before the call, and an error means the invoker has not run.
ErrorMarker InvokeReflectionFunction(const ReflectionFunction* function, void* result, const ValueBlock& arguments)
{
	const char* name = IdText(function->_name);
	// The object counts as an argument: a method with two parameters expects three words, a plain
	// function with two parameters expects two.
	const Int expected = function->_parameters.GetCount() + ((function->_kind & REFLECTIONKIND::WITH_OBJECT) ? 1 : 0);
	if (arguments._count != expected)
	{
		char expectedText[24];
		char givenText[24];
		snprintf(expectedText, sizeof(expectedText), "%lld", static_cast<long long>(expected));
		snprintf(givenText, sizeof(givenText), "%lld", static_cast<long long>(arguments._count));
		return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Function @ expects @ arguments, but @ arguments provided.",
			{name, expectedText, givenText});
	}
	// Only functions returning void may be called without room for a result.
	if (!result && function->_result._type != dataTypeLibTable.GetVoidType())
		return MakeKernelError(KERNELERROR::NULLPTR, TARVO_SOURCE_LOCATION, "nullptr provided for pointer to result value of function @.", {name});
	if (function->_callee)
	{
		function->_invoker(function->_callee, result, arguments);
		return nullptr;
	}
	const MethodEntry* entry = FindVirtualEntry(function, arguments);
	if (!entry)
		return MakeKernelError(KERNELERROR::NULLPTR, TARVO_SOURCE_LOCATION, "Function @ has no virtual function callee", {name});
	// The caller's words stay as they are: another thread may share them, or they may be read-only.
	BaseArray<UInt, SystemTableAllocator, 8> words;
	if (ErrorMarker error = words.AppendCopies(static_cast<const UInt*>(arguments._first), arguments._count))
		return error;
	// There is a word 0, because FindVirtualEntry returns null for an empty block. The entry's
	// offset moves the object pointer to the part the implementation expects: object 0x1000 with
	// offset 16 is passed as 0x1010.
	words[0] += UInt(entry->_offset);
	function->_invoker(reinterpret_cast<const void*>(entry->_function), result, ValueBlock{words.GetFirst(), words.GetCount()});
	return nullptr;
}

Result<ReflectionFunction*> GetReflectionFunction(const ReflectionMember* container, const Id& name)
{
	// The search goes on after the first match, since a second function of the same name makes the
	// request ambiguous and is an error. Only the container's own list is searched, and a null
	// container ends in the "not found" error.
	ReflectionFunction* found = nullptr;
	char containerText[PATH_CAPACITY];
	if (container)
		for (ReflectionFunction* function : static_cast<const ReflectionContainer*>(container)->_functions)
		{
			if (function->_name != name)
				continue;
			if (found)
				return {MakeKernelError(KERNELERROR::UNKNOWN, TARVO_SOURCE_LOCATION, "Function @ is overloaded in @",
							{IdText(name), ContainerText(containerText, container)}),
					nullptr};
			found = function;
		}
	if (!found)
		return {MakeKernelError(KERNELERROR::UNKNOWN, TARVO_SOURCE_LOCATION, "Function @ not found in @",
					{IdText(name), ContainerText(containerText, container)}),
			nullptr};
	return {nullptr, found};
}

// Visits the overloads of the name in the order they were added. Unlike GetReflectionFunction it
// needs a container that is not null, and finding no match is no error.
ErrorMarker ForEachReflectionFunction(const ReflectionMember* container, const Id& name, const void* visitor)
{
	const auto* callback = static_cast<const ReflectionFunctionVisitor*>(visitor);
	for (ReflectionFunction* function : static_cast<const ReflectionContainer*>(container)->_functions)
	{
		if (function->_name != name)
			continue;
		const Result<Bool> visited = callback->_visit(callback, function);
		if (visited._error)
			return visited._error;
		// False from the visitor ends the walk early and counts as success.
		if (!visited._value)
			return nullptr;
	}
	return nullptr;
}

ReflectionFunction* FindMethodByOffset(const void* interfaceEntity, Int offset)
{
	const Id& id = static_cast<const EntityBase*>(interfaceEntity)->_id;
	const ReflectionMember* member = FindReflectionMember(id);
	if (!member || member->_kind != REFLECTIONKIND::CLASS)
	{
		StopAt(__LINE__, __FILE__, "No reflection class found for interface @.", {IdText(id)});
		return nullptr;
	}
	// Functions with a fixed callee are passed over; InitFunction sets one only for negative
	// offsets, so what remains is found by its place in the method table.
	for (ReflectionFunction* function : static_cast<const ReflectionClass*>(member)->_functions)
		if (!function->_callee && function->_methodOffset == offset)
			return function;
	char offsetText[24];
	snprintf(offsetText, sizeof(offsetText), "%lld", static_cast<long long>(offset));
	StopAt(__LINE__, __FILE__, "No method with offset @ found in interface @.", {offsetText, IdText(id)});
	return nullptr;
}

} // namespace tarvo
