// The text form of an error: message, class, machine, location, stack and
// cause, as the format statement's "Error" options choose.
#include <cstring>

#include "implementation/errors/errorobject.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/formatstatement.h"
#include "tarvo/id.h"
#include "tarvo/interfacevalues.h"
#include "tarvo/numbertexts.h"
#include "tarvo/string.h"
#include "tarvo/stringfrontends.h"

namespace tarvo
{

namespace
{

constexpr const char CLASS_PREFIX[] = "net.tarvo.error.";
constexpr Int SYMBOL_BUFFER_SIZE = 256;
constexpr Int MODULE_BUFFER_SIZE = 128;
// The range word of String::Erase for a count of one.
constexpr Int ONE_CHARACTER = (1 << 1) | 1;

// "tarvo.MachineInterface#1": ToString is its sixth own method.
constexpr Int MACHINE_TO_STRING = 5;

// The "Error" option text of one ToString call, held by a reference for as long as the object
// lives.
struct Options
{
	CString* _text = nullptr;

	explicit Options(const FormatStatement* const* format)
	{
		// Without a statement the text stays empty, so no option is on and the default parts are
		// shown.
		if (format && *format)
			FormatStatement::Get(_text, *format, "Error");
	}
	~Options()
	{
		if (_text)
			ReleaseCStringRef(_text);
	}
	// A copy would release the same reference a second time.
	Options(const Options&) = delete;
	Options& operator=(const Options&) = delete;

	const char* Text() const { return _text ? cstringInterfaceTable.GetCharPointer(_text)._text : ""; }
	// Looks for the word anywhere in the text, with case: "NoStack,NoCause" turns on both words,
	// whatever separates them.
	Bool IsOn(const char* word) const { return strstr(Text(), word) != nullptr; }
};

void Append(String*& text, const char* piece)
{
	AppendTextToString(text, piece);
}

void Append(String*& text, const String* piece)
{
	if (piece)
		AppendStringToString(text, piece);
}

// Appends and releases the piece.
void AppendTaken(String*& text, String* piece)
{
	if (!piece)
		return;
	Append(text, piece);
	ReleaseStringRef(piece);
}

// Shortens the class id for reading: "net.tarvo.error.IoErrorImpl" becomes "[Class: IoError] "
// with the option and "IoError " without it. The closing blank separates it from the next part.
void AppendClassName(String*& text, const void* object, Bool classOption)
{
	const ClassImpl* record = GetMTable(object)->_class;
	const Id& id = classInterfaceTable.GetId(record);
	char name[Id::MAX_LENGTH + 1];
	const Int length = id.GetLength();
	const char* source = id.GetCString();
	Int size = source ? length : 0;
	// The id comes as text and length, so it is copied and terminated here for strstr and for
	// cutting in place.
	memcpy(name, source ? source : "", size_t(size));
	name[size] = 0;
	const Int prefixLength = Int(sizeof(CLASS_PREFIX) - 1);
	char* start = name;
	if (size >= prefixLength && memcmp(name, CLASS_PREFIX, size_t(prefixLength)) == 0)
		start += prefixLength;
	char* last = nullptr;
	// Only the last "Impl" is cut: "ImplFooImplBar" becomes "ImplFooBar".
	for (char* found = strstr(start, "Impl"); found; found = strstr(found + 1, "Impl"))
		last = found;
	// The ranges overlap, hence memmove; the extra byte carries the terminating zero along.
	if (last)
		memmove(last, last + 4, strlen(last + 4) + 1);
	Append(text, classOption ? "[Class: " : "");
	Append(text, start);
	Append(text, classOption ? "] " : " ");
}

// The local machine is never shown; without a machines implementation there is none.
Bool IsLocalMachine(MachineObject* machine)
{
	if (!IsBindingInitialized(machinesInterfaceBinding))
		return false;
	MachineObject* local = machinesInterfaceTable.GetLocalMachine();
	// Compares identity, not value, and does so before the reference from GetLocalMachine is given
	// back.
	const Bool same = local == machine;
	if (local)
		ReleaseObjectRef(local);
	return same;
}

void AppendMachine(String*& text, MachineObject* machine)
{
	String* machineText = nullptr;
	CallObjectMethod<ObjectMethods::ToStringMethod>(machine, machineInterfaceDeclaration, MACHINE_TO_STRING, machineText,
		static_cast<const FormatStatement* const*>(nullptr));
	Append(text, "[Machine: ");
	AppendTaken(text, machineText);
	Append(text, "] ");
}

void AppendLocation(String*& text, const SourceLocation& location)
{
	String* locationText = nullptr;
	const FormatStatement* const none = nullptr;
	// Until the location type is declared there is no formatter for it, so the address of the
	// location is printed instead.
	if (const DataType* type = GetDeclaredType(sourceLocationDataType))
		CallTypeToString(locationText, type, &location, &none);
	else
		PointerToString(locationText, &location);
	Append(text, "[");
	AppendTaken(text, locationText);
	Append(text, "] ");
}

void AppendFrame(String*& text, const void* address)
{
	char symbol[SYMBOL_BUFFER_SIZE];
	char module[MODULE_BUFFER_SIZE];
	FixedBuffer symbolBuffer{symbol, SYMBOL_BUFFER_SIZE};
	FixedBuffer moduleBuffer{module, MODULE_BUFFER_SIZE};
	Int offset = 0;
	// An address that cannot be resolved still gets its line, so the number of lines matches the
	// number of frames.
	if (!stackTraceTable.GetSymbolForAddress(address, symbolBuffer, moduleBuffer, &offset))
	{
		Append(text, "\n\tunknown");
		return;
	}
	Append(text, "\n\t");
	if (module[0])
	{
		Append(text, module);
		Append(text, " ");
	}
	Append(text, symbol);
	Append(text, " ");
	// An offset of 0 is left out, so a frame at the very start of its symbol ends in a blank.
	if (offset != 0)
		Int64ToDecimalString(text, offset);
}

String*& StringArgument(String*& out, const void* value, const FormatStatement* const*)
{
	// Overwrites out without releasing it and adds a reference for the caller.
	out = *static_cast<String* const*>(value);
	if (out)
		AddReference(out);
	return out;
}

// "\n  Cause: " and the cause's text, whose statement carries the same options.
void AppendCause(String*& text, ErrorInterface* cause, const Options& options)
{
	String* optionsText = nullptr;
	Append(optionsText, options.Text());
	if (!optionsText)
		return;
	const void* first[] = {&optionsText};
	const ToStringFunction firstFunctions[] = {&StringArgument};
	String* format = nullptr;
	// The first pass only builds the statement for the second: options "NoStack" give "\n  Cause:
	// @{NoStack}". The argument is the address of optionsText, so that string is released only
	// afterwards.
	TakeBoxedString(format, FormatString("\n  Cause: @@{@}", 1, first, firstFunctions));
	ReleaseStringRef(optionsText);
	if (!format)
		return;
	// Here the argument is the cause itself, as ObjectArgumentText expects the object and not the
	// address of a pointer to it. The string format is both the statement and the result.
	const void* second[] = {cause};
	const ToStringFunction secondFunctions[] = {&errorobject::ObjectArgumentText};
	stringConversionTable.FormatString(format, 1, second, secondFunctions);
	AppendTaken(text, format);
}

void RemoveClosingBlank(String*& text)
{
	if (!text)
		return;
	const Int length = stringInterfaceTable.GetLength(text);
	if (length == 0 || stringInterfaceTable.GetChar(text, length - 1) != ' ')
		return;
	// The text may be shared with other holders, so it is made writable before the blank is cut.
	if (String* writable = MakeStringWritable(&text, true))
		stringInterfaceTable.Erase(writable, length - 1, ONE_CHARACTER);
}

} // namespace

namespace errorobject
{

String*& ObjectToString(String*& out, const void* object, const FormatStatement* const* format)
{
	// The caller's old string is released first, so out must be null or an owned reference on
	// entry.
	if (out)
		ReleaseStringRef(out);
	out = nullptr;
	if (!object)
		return AppendTextToString(out, "nullptr");
	CallObjectMethod<ObjectMethods::ToStringMethod>(const_cast<void*>(object), objectDeclaration, ObjectMethods::TO_STRING, out, format);
	return out;
}

String*& ObjectArgumentText(String*& out, const void* value, const FormatStatement* const* format)
{
	return ObjectToString(out, value, format);
}

} // namespace errorobject

namespace ErrorObjectImpl
{

// Builds the text part by part, most of them ending in a blank, and trims the last blank at the
// end. Message "Disk full" with "NoStack,NoLocation" and neither machine nor cause gives "Disk
// full"; adding "Class" gives "Disk full [Class: IoError]" for that class.
String*& ToString(void* self, String*& out, const FormatStatement* const* format)
{
	const ErrorObjectData* error = static_cast<const ErrorObjectData*>(self);
	void* const object = error->_object;
	const Options options(format);
	String* text = nullptr;

	// Asked through the object, not read from _message, because an error kind can supply its own
	// text, as the errno kind does.
	String* message = static_cast<ErrorInterface*>(object)->GetMessage();
	const Bool hasMessage = message && stringInterfaceTable.GetLength(message) > 0;
	if (hasMessage)
	{
		Append(text, message);
		Append(text, " ");
	}
	if (message)
		ReleaseStringRef(message);

	// Without a message the class name is shown even when not asked for, so the text still says
	// what happened.
	const Bool classOption = options.IsOn("Class");
	if (classOption || !hasMessage)
		AppendClassName(text, object, classOption);
	if (error->_machine && !options.IsOn("NoMachine") && !IsLocalMachine(error->_machine))
		AppendMachine(text, error->_machine);
	if (!options.IsOn("NoLocation"))
		AppendLocation(text, error->_location);
	if (!options.IsOn("NoStack"))
		for (Int i = 0; i < error->_stackTrace._count; ++i)
			AppendFrame(text, error->_stackTrace._addresses[i]);
	// The cause's text comes from its own ToString with the same options, so deeper causes follow
	// in turn.
	if (error->_errorCause && !options.IsOn("NoCause"))
		AppendCause(text, error->_errorCause, options);
	RemoveClosingBlank(text);

	if (!text && GetDefaultString())
		CopyReference(text, const_cast<String*>(GetDefaultString()));
	// out changes only once the text is complete, and its old string is released last.
	String* const previous = out;
	out = text;
	if (previous)
		ReleaseStringRef(previous);
	return out;
}

} // namespace ErrorObjectImpl

} // namespace tarvo
