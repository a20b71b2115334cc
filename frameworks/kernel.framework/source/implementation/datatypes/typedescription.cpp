// Reading a type description: the identifier path (a registered type or one
// of the fixed records), and finding a type by the text of its id.
#include <cstring>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/errors/kernelerrors.h"
#include "tarvo/data.h"
#include "tarvo/debugoutput.h"
#include "tarvo/formattobuffer.h"
#include "tarvo/objectbase.h"
#include "tarvo/system.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

namespace
{

// Characters up to '}' that end an identifier (beyond them none does).
constexpr Bool EndsIdentifier(unsigned char c)
{
	return c == ' ' || c == '&' || c == ')' || c == '*' || c == '+' || c == ',' || c == '-' || c == '<' || c == '>' || c == '?' || c == '[' ||
		c == ']' || c == '}';
}

struct CharTable
{
	Bool _ends[128] = {};
	constexpr CharTable()
	{
		for (int c = 0; c < 128; ++c)
			_ends[c] = EndsIdentifier(static_cast<unsigned char>(c));
	}
};

constexpr CharTable CHARS;

// Characters that end a description when they follow it.
constexpr Bool EndsDescription(unsigned char c)
{
	return c == ' ' || c == ')' || c == ',' || c == '>' || c == '}';
}

// The end of the identifier at the start of the text: after a '#' only
// digits continue it.
Int ScanIdentifier(const char* text, Int length)
{
	Int i = 0;
	Bool afterHash = false;
	for (; i < length; ++i)
	{
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (c == 0 || (c < 128 && CHARS._ends[c]))
			break;
		if (afterHash && (c < '0' || c > '9'))
			break;
		if (c == '#')
			afterHash = true;
	}
	return i;
}

// The fixed records in the order their names are compared.
constexpr FIXEDTYPE FIXED_NAME_ORDER[] = {FIXEDTYPE::GENERIC, FIXEDTYPE::GENERIC_ARITHMETIC, FIXEDTYPE::VOID, FIXEDTYPE::NULLPTR, FIXEDTYPE::DATATYPE,
	FIXEDTYPE::PARAMETRIC_TYPE};

const DataType* FindFixedType(const Id& id)
{
	for (FIXEDTYPE which : FIXED_NAME_ORDER)
	{
		const DataType* fixed = GetFixedDataType(which);
		if (fixed->GetId().GetWord() == id.GetWord() && fixed->GetId() == id)
			return fixed;
	}
	return nullptr;
}

const DataType* FindRegisteredType(const Id& id)
{
	ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id("tarvo.DataTypes"));
	if (!point)
		return nullptr;
	const Data* value = extensionPointInterfaceTable.FindExtension(point, id);
	if (!value)
		return nullptr;
	const void* record = value->GetTypedPtr(GetFixedDataType(FIXEDTYPE::DATATYPE));
	return record ? *static_cast<const DataType* const*>(record) : nullptr;
}

ParsedDataType& Fail(ParsedDataType& out, ErrorMarker error)
{
	out = {error, nullptr, 0};
	return out;
}

ParsedDataType& NotYetReadable(ParsedDataType& out)
{
	return Fail(out, CreateTextError(TEXTERROR::FUNCTION_NOT_IMPLEMENTED, TARVO_SOURCE_LOCATION, nullptr));
}

// The identifier copied with its NUL: in place up to 59 characters, else on the heap.
class IdentifierText
{
public:
	static constexpr Int IN_PLACE = 60;

	~IdentifierText()
	{
		if (_text != _room)
			systemMethodTable.Free(_text);
	}

	Bool Set(const char* text, Int length)
	{
		if (length >= IN_PLACE)
		{
			_text = static_cast<char*>(systemMethodTable.Alloc(length + 1, TARVO_SOURCE_LOCATION));
			if (!_text)
			{
				_text = _room;
				return false;
			}
		}
		memcpy(_text, text, size_t(length));
		_text[length] = 0;
		return true;
	}

	const char* Get() const { return _text; }

private:
	char _room[IN_PLACE];
	char* _text = _room;
};

} // namespace

ParsedDataType& ParseDataType(ParsedDataType& out, const ValueBlock& block)
{
	const char* text = static_cast<const char*>(block._first);
	if (!text)
		return Fail(out, CreateTextError(TEXTERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr));
	const Int length = block._count;
	if (length > 0 && (text[0] == '(' || text[0] == '<'))
		return NotYetReadable(out);
	const Int end = ScanIdentifier(text, length);
	const unsigned char next = end < length ? static_cast<unsigned char>(text[end]) : 0;
	if (next == '<')
		return NotYetReadable(out);
	IdentifierText identifier;
	if (!identifier.Set(text, end))
		return Fail(out, CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr));
	Id id;
	// An identifier too long for an Id leaves it empty, which no type has.
	static_cast<void>(id.Init(identifier.Get(), false));
	const DataType* type = FindFixedType(id);
	if (!type)
		type = FindRegisteredType(id);
	if (!type)
		return Fail(out,
			CreateFormattedError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "No datatype registered for id %s.", identifier.Get()));
	// Suffixes come with the rest of the parser.
	if (next != 0 && !EndsDescription(next))
		return NotYetReadable(out);
	out = {nullptr, type, end};
	return out;
}

const DataType* FindDataType(const Id& id)
{
	const char* text = id.GetCString() ? id.GetCString() : "";
	ParsedDataType parsed{};
	ParseDataType(parsed, ValueBlock{text, id.GetLength()});
	char line[2 * Id::MAX_LENGTH + 64];
	if (parsed._error)
	{
		FormatToBuffer(line, Int(sizeof(line)), "Illegal datatype %s: %s", text, ErrorText(parsed._error)._text);
		DebugOutput(OUTPUT_DIAGNOSTIC, line, __LINE__, __FILE__);
		return nullptr;
	}
	if (parsed._end != id.GetLength())
	{
		FormatToBuffer(line, Int(sizeof(line)), "Illegal datatype %s: Extra characters at the end.", text);
		DebugOutput(OUTPUT_DIAGNOSTIC, line, __LINE__, __FILE__);
		return nullptr;
	}
	return parsed._type;
}

} // namespace tarvo
