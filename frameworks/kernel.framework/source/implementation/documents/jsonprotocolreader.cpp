// The JSON text protocol's reader: the text parser's symbols of one JSON
// object into a dictionary, objects as dictionaries, arrays as arrays of Data.
#include "implementation/datatypes/dataregistration.h"
#include "implementation/dictionaries/datadictionarytype.h"
#include "implementation/documents/dataformat_utility.h"
#include "implementation/documents/jsonprotocol.h"
#include "implementation/documents/jsonprotocoltext.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/factories/arrayfactory_impl.h"
#include "tarvo/array.h"
#include "tarvo/baseref.h"
#include "tarvo/data.h"
#include "tarvo/datadictionary.h"
#include "tarvo/errorlocation.h"
#include "tarvo/parametrictype.h"
#include "tarvo/streamconversion.h"
#include "tarvo/string.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/textparser.h"

namespace tarvo
{

namespace
{

// The writer takes the same table position for its 64-bit numbers, so a number read with this type
// is written back by WriteFloat.
constexpr Int FLOAT64_INDEX = NUMBER_TYPE_INDEXES[9];
// Data may follow the object.
constexpr Int32 MORE_DATA_FLAG = 1;

// The argument replaces the @ of the message; messages without @ pass none.
ErrorMarker IllegalState(const char* message, const char* argument = nullptr)
{
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, message, {argument});
}

ErrorMarker NullptrError()
{
	return kernelErrors._create(KERNELERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr);
}

// A counted reference released with the holder.
template <typename T, void (*RELEASE)(T*)>
class Held
{
public:
	// Takes over a reference the caller already has and adds none. Null is allowed and is not
	// released.
	explicit Held(T* object) : _object(object) {}
	~Held()
	{
		if (_object)
			RELEASE(_object);
	}
	Held(const Held&) = delete;
	Held& operator=(const Held&) = delete;

	T* Get() const { return _object; }

private:
	T* _object;
};

// Held needs a function of exactly the type void(String*) as its template argument.
void ReleaseText(String* text)
{
	ReleaseStringRef(text);
}

using HeldText = Held<String, &ReleaseText>;

// A recursive descent over the parser's symbols. Each method starts after the symbol that selected
// it was taken and, when it succeeds, has consumed its own closing symbol. An error passes up
// through all callers and ends the whole read, so early error returns need not restore _levels.
class Reader
{
public:
	explicit Reader(IoTextParserObject* parser) : _parser(parser) {}

	// Entered after the opening brace.
	ErrorMarker ReadObject(DataDictionaryRecord* out)
	{
		// Each turn takes one name, its value and the symbol after them. The closing bracket is
		// also accepted in place of a name, so {} gives no members, and {"a":1,} ends after a.
		for (;;)
		{
			const Result<PARSERSYMBOL> read = ReadSymbol();
			if (read._error)
				return read._error;
			if (read._value == PARSERSYMBOL::CURLYBRACKET_CLOSE)
				return nullptr;
			if (read._value != PARSERSYMBOL::STRING)
				return IllegalState("string or closing curly bracket expected");
			if (const ErrorMarker error = ReadMember(out))
				return error;
			const Result<PARSERSYMBOL> after = ReadSymbol();
			if (after._error)
				return after._error;
			if (after._value == PARSERSYMBOL::CURLYBRACKET_CLOSE)
				return nullptr;
			if (after._value != PARSERSYMBOL::COMMA)
				return IllegalState("comma or closing curly bracket expected, but @ detected", GetParserSymbolName(after._value));
		}
	}

private:
	Result<PARSERSYMBOL> ReadSymbol() { return ioTextParserInterfaceTable.GetSymbol(_parser, GETSYMBOLFLAGS::STRINGS); }

	// A string symbol as a Data of the String type.
	ErrorMarker TakeString(Data& target)
	{
		// The symbol text still contains its escapes; the second holder has the decoded copy. Null
		// from either step is reported as out of memory.
		const HeldText raw(ioTextParserInterfaceTable.GetSymbolString(_parser));
		const HeldText text(raw.Get() ? DecodeProtocolEscapes(raw.Get()) : nullptr);
		if (!text.Get())
			return ProtocolText::OutOfMemory();
		const DataType* type = GetStringValueType();
		if (!type)
			return NullptrError();
		// The value of a String Data is the reference itself, so Set gets the address of a
		// pointer. EnterLevel reads a key back the same way.
		const String* value = text.Get();
		return target.Set(type, &value);
	}

	ErrorMarker ReadMember(DataDictionaryRecord* out)
	{
		Data key;
		if (const ErrorMarker error = TakeString(key))
			return error;
		if (const ErrorMarker error = ioTextParserInterfaceTable.CheckSymbol(_parser, PARSERSYMBOL::COLON, GETSYMBOLFLAGS::STRINGS))
			return error;
		Data value;
		if (const ErrorMarker error = ReadValue(value, key))
			return error;
		// The key is moved only now because ReadValue needs it for its nesting message. When the
		// value fails, the member is not added at all.
		return dataDictionaryInterfaceTable.SetDataMove(out, std::move(key), std::move(value));
	}

	ErrorMarker ReadValue(Data& value, const Data& key)
	{
		const Result<PARSERSYMBOL> read = ReadSymbol();
		if (read._error)
			return read._error;
		switch (read._value)
		{
		case PARSERSYMBOL::IDENTIFIER:
			return ReadWord(value);
		case PARSERSYMBOL::STRING:
			return TakeString(value);
		case PARSERSYMBOL::NUMBER:
			return ReadNumber(value);
		case PARSERSYMBOL::CURLYBRACKET_OPEN:
			return ReadNestedObject(value, key);
		case PARSERSYMBOL::SQUAREBRACKET_OPEN:
			return ReadArray(value, key);
		default:
			// Any other symbol stands for no value.
			return nullptr;
		}
	}

	ErrorMarker ReadWord(Data& value)
	{
		if (ioTextParserInterfaceTable.IsSymbolText(_parser, "null"))
		{
			// A JSON null becomes a value of the void type, unlike a Data that was never set. The
			// zero byte only gives Set something to point to.
			const UInt8 none = 0;
			return value.Set(GetBuiltinDataType(BUILTIN_IDENT_VOID_INDEX), &none);
		}
		// The flag is also the value to store: when it is false, the next test makes sure that the
		// word really is "false".
		const Bool isTrue = ioTextParserInterfaceTable.IsSymbolText(_parser, "true");
		if (!isTrue && !ioTextParserInterfaceTable.IsSymbolText(_parser, "false"))
			return IllegalState("invalid identifier");
		return value.Set(GetBuiltinDataType(BUILTIN_BOOL_INDEX), &isTrue);
	}

	ErrorMarker ReadNumber(Data& value)
	{
		const HeldText text(ioTextParserInterfaceTable.GetSymbolString(_parser));
		if (!text.Get())
			return ProtocolText::OutOfMemory();
		// The spelling decides the type, not the size: 2 becomes an Int64, while 2.0 and 2e3
		// become Float64. This is why the writer adds ".0" to whole floating-point numbers.
		Bool floating = false;
		for (Int i = 0, count = stringInterfaceTable.GetLength(text.Get()); i < count && !floating; ++i)
		{
			const Utf32Char c = stringInterfaceTable.GetChar(text.Get(), i);
			floating = c == '.' || c == 'e' || c == 'E';
		}
		if (floating)
		{
			Float64 number = 0;
			if (const ErrorMarker error = ioTextParserInterfaceTable.GetFloat64(_parser, &number))
				return error;
			return value.Set(GetBuiltinDataType(FLOAT64_INDEX), &number);
		}
		Int number = 0;
		if (const ErrorMarker error = ioTextParserInterfaceTable.GetInt64(_parser, &number))
			return error;
		return value.Set(GetBuiltinDataType(BUILTIN_INT64_INDEX), &number);
	}

	ErrorMarker EnterLevel(const Data& key)
	{
		// The test comes before the count, so a refused level is not counted. The top object is
		// level 1 already, which leaves MAX_NESTING_DEPTH - 1 levels inside it.
		if (_levels >= MAX_NESTING_DEPTH)
		{
			// Array elements have no name of their own, so the message names the member around
			// them.
			const String* const* name = static_cast<const String* const*>(key.GetTypedPtr(key.GetType()));
			const ProtocolUtf8 utf8(name ? *name : nullptr);
			return IllegalState(NESTING_TOO_DEEP, utf8.Get());
		}
		++_levels;
		return nullptr;
	}

	// The members go straight into the dictionary the value holds.
	ErrorMarker ReadNestedObject(Data& value, const Data& key)
	{
		if (const ErrorMarker error = EnterLevel(key))
			return error;
		DataDictionaryRecord* empty = dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
		if (!empty)
			return NullptrError();
		AddReference(empty);
		const DataType* type = GetDataDictionaryRecordType();
		// The dictionary itself is the source here, not the address of a pointer as for strings
		// and arrays.
		const ErrorMarker set = value.Set(type, empty);
		// The local reference is dropped before the result is checked, so both outcomes release
		// it. From here on the dictionary is reached through the value only.
		ReleaseDataDictionaryRef(empty);
		if (set)
			return set;
		ErrorMarker error = ReadObject(static_cast<DataDictionaryRecord*>(value.GetTypedPtr(type)));
		--_levels;
		return error;
	}

	// Each element is read in place into the array's new last element.
	ErrorMarker ReadArray(Data& value, const Data& key)
	{
		if (const ErrorMarker error = EnterLevel(key))
			return error;
		const DataType* element = GetBuiltinDataType(BUILTIN_DATA_INDEX);
		const DataType* arrayType = GetArrayReferenceType(element);
		if (!arrayType)
			return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "No array data type", {});
		const Result<void*> made = NewBaseArray(element, nullptr, 0);
		if (made._error)
			return made._error;
		auto* array = static_cast<ArrayInstance*>(made._value);
		ErrorMarker error = ReadElements(array, key);
		// The value gets the array only when all elements were read; after a failure it stays
		// empty and the release below drops the partial array.
		if (!error)
			error = value.Set(arrayType, &array);
		ReleaseArrayRef(array);
		--_levels;
		return error;
	}

	ErrorMarker ReadElements(ArrayInstance* array, const Data& key)
	{
		const Result<PARSERSYMBOL> first = ReadSymbol();
		if (first._error)
			return first._error;
		if (first._value == PARSERSYMBOL::SQUAREBRACKET_CLOSE)
			return nullptr;
		// This symbol already belongs to the first element, and ReadValue fetches its first symbol
		// itself, so it is put back.
		ioTextParserInterfaceTable.UngetSymbol(_parser);
		for (;;)
		{
			// A nested array or object is built in storage of its own, so nothing is appended to
			// this array, and the slot stays valid, until ReadValue returns.
			void* slot = array->_table->Append(array);
			if (!slot)
				return ProtocolText::OutOfMemory();
			if (const ErrorMarker error = ReadValue(*static_cast<Data*>(slot), key))
				return error;
			const Result<PARSERSYMBOL> after = ReadSymbol();
			if (after._error)
				return after._error;
			if (after._value == PARSERSYMBOL::SQUAREBRACKET_CLOSE)
				return nullptr;
			if (after._value != PARSERSYMBOL::COMMA)
				return IllegalState("comma expected");
		}
	}

	// Not owned: ReadProtocolStream keeps the parser alive while the Reader works.
	IoTextParserObject* _parser;
	// Objects and arrays open around the value being read, the top one included.
	Int _levels = 1;
};

void ReleaseParser(IoTextParserObject* parser)
{
	ReleaseIoTextParserRef(parser);
}

} // namespace

ErrorMarker ReadProtocolStream(InputStreamObject* stream, Int32 flags, const StringDecodingObject* decoding, DataDictionaryRecord* out)
{
	// Checked first because the failure path below resets out. The returns before the reading
	// starts leave out as it was.
	if (!out)
		return NullptrError();
	const Bool moreData = (flags & MORE_DATA_FLAG) != 0;
	const Held<IoTextParserObject, &ReleaseParser> parser(ioTextParserInterfaceTable.Alloc(TARVO_SOURCE_LOCATION));
	if (!parser.Get())
		return NullptrError();
	// The parser rewinds only through a conversion it is given.
	const StreamConversion* conversion = reinterpret_cast<const StreamConversion*>(decoding);
	if (!conversion && moreData)
		conversion = GetUtf8Decoder();
	// DecodeProtocolEscapes has to see an escaped backslash as two characters. The text \\n stands
	// for a backslash and an n; shortened to \n beforehand, it would decode to a line feed.
	const UInt32 parserFlags = PARSERFLAGS::KEEP_ESCAPED_ESCAPE | (moreData ? PARSERFLAGS::REWIND_WHEN_DONE : 0);
	if (const ErrorMarker error = ioTextParserInterfaceTable.InitFromStream(parser.Get(), stream, parserFlags, GetStringLiteral("\\"),
			reinterpret_cast<const StreamConversionObject*>(conversion)))
		return error;
	ErrorMarker error = nullptr;
	// The opening bracket is the current symbol and thus already taken, as ReadObject expects.
	if (ioTextParserInterfaceTable.GetSymbolType(parser.Get()) == PARSERSYMBOL::CURLYBRACKET_OPEN)
		error = Reader(parser.Get()).ReadObject(out);
	// Without the flag, anything after the object is an error, and the members already read are
	// dropped again. With the flag, what follows belongs to the caller.
	if (!error && !moreData)
		error = ioTextParserInterfaceTable.CheckSymbol(parser.Get(), PARSERSYMBOL::ENDOFFILE, 0);
	if (error)
		dataDictionaryInterfaceTable.Reset(out);
	return error;
}

} // namespace tarvo
