// The JSON and XML document reader, "tarvo.DataFormatReaderJsonClass" and
// "tarvo.DataFormatReaderXmlClass": one component code, told apart by
// `_isXml`. The text parser's symbols become tokens (XML tags are translated
// into the tokens the equivalent JSON gives), and one grammar reads the
// document from them into described values.
#pragma once

#include "implementation/documents/dataformat_utility.h"
#include "implementation/documents/dataserialize_impl.h"
#include "implementation/documents/jsonsymbol.h"
#include "implementation/documents/readervalidations.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/basearray.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/iostreams.h"
#include "tarvo/textparser.h"

namespace tarvo
{

inline constexpr char JSON_READER_CLASS_ID[] = "tarvo.DataFormatReaderJsonClass";
inline constexpr char XML_READER_CLASS_ID[] = "tarvo.DataFormatReaderXmlClass";

// A token's text as UTF-8, NUL-terminated.
class TokenText
{
public:
	const Char* Get() const { return _bytes.IsEmpty() ? "" : _bytes.GetFirst(); }
	Int GetLength() const { return _bytes.IsEmpty() ? 0 : _bytes.GetCount() - 1; }
	Bool Is(const Char* text) const;
	// False when out of memory; null is the empty text.
	[[nodiscard]] Bool Assign(const String* text);
	[[nodiscard]] Bool Append(const String* text);
	void DropLast(Int count);

private:
	BaseArray<Char> _bytes;
};

// The reader's component data.
class TextReader
{
public:
	explicit TextReader(Bool xml) : _isXml(xml) {}
	TextReader(const TextReader&) = delete;
	TextReader& operator=(const TextReader&) = delete;
	~TextReader();

	[[nodiscard]] ErrorMarker InitReader(const InputStreamRef& stream);
	[[nodiscard]] ErrorMarker ReadDocument(const Id& identifier, const DataPtr& root);
	[[nodiscard]] ErrorMarker CloseInput();

	// Tokens (jsontokens.cpp).
	[[nodiscard]] Result<JSON_SYMBOL> CurrentToken();
	// The current token's text: a new reference, null when out of memory.
	[[nodiscard]] String* CurrentText();
	// The current token's text as UTF-8 into text.
	[[nodiscard]] ErrorMarker CurrentText(TokenText& text);
	[[nodiscard]] Result<Bool> CurrentTextIs(const Char* text);
	[[nodiscard]] ErrorMarker AdvanceToken();
	[[nodiscard]] ErrorMarker ExpectToken(JSON_SYMBOL kind);
	[[nodiscard]] ErrorMarker ExpectAndAdvance(JSON_SYMBOL kind);
	[[nodiscard]] Result<JSON_SYMBOL> PeekFollowingToken();
	// "JSON reader (line n): " or "XML reader (line n): " before the text with its @ filled.
	[[nodiscard]] ErrorMarker ReaderMessage(const Char* text, const Char* first = nullptr, const Char* second = nullptr) const;
	// One level of nesting while it lives, at most MAX_NESTING_DEPTH.
	class Level
	{
	public:
		explicit Level(TextReader& reader) : _reader(reader) {}
		Level(const Level&) = delete;
		Level& operator=(const Level&) = delete;
		~Level()
		{
			if (_entered)
				--_reader._depth;
		}
		[[nodiscard]] ErrorMarker Enter(const Char* where);

	private:
		TextReader& _reader;
		Bool _entered = false;
	};
	// Before the item of the index in a list that close ends: true when close
	// came (and was consumed); else a comma before every item but the first
	// was consumed and the item's first token is current.
	[[nodiscard]] Result<Bool> NextItem(Int index, JSON_SYMBOL close, const Char* commaMessage);

	// Descriptions and structures (datareader_json_impl.cpp).
	[[nodiscard]] Result<MemberDescription*> GetElementDescription(const DataType* type, const ClassImpl* cls);
	[[nodiscard]] ErrorMarker ReadStructMembers(MemberDescription& description, void* object, Bool held = false);

	// Values (jsonreadervalues.cpp); keys: a map member's key entry.
	[[nodiscard]] ErrorMarker ReadElementValue(const MemberEntry& entry, const MemberEntry* keys, void* storage);

	// References and skipped values (jsonreaderreferences.cpp).
	[[nodiscard]] ErrorMarker ReadReference(const MemberEntry& entry, void* storage, Bool weak);
	// Mode 0: the value at the current token; mode 1: the rest of an object.
	[[nodiscard]] ErrorMarker SkipElementValue(Int mode);

	void* _self = nullptr;
	Bool _isXml;
	InputStreamRef _stream;
	IoTextParserObject* _parser = nullptr;
	// The description being built (`_desc`), the descriptions by type and class, the substitution.
	SerializerState _state{true};
	ReferenceTranslation _references;
	struct Token
	{
		JSON_SYMBOL _kind;
		String* _text;
	};
	// First in, first out from _pendingHead.
	BaseArray<Token> _pendingTokens;
	Int _pendingHead = 0;
	struct OpenNode
	{
		Int32 _kind;
		String* _name;
	};
	BaseArray<OpenNode> _openNodes;
	JSON_SYMBOL _tokenKind = JSON_SYMBOL::ENDOFFILE;
	TokenText _comment;
	Bool _afterOpenAngle = false;
	struct Delayed
	{
		// Null: the section is read and dropped.
		MemberDescription* _description;
		void* _object;
		// An object of a class, which its section validates held.
		Bool _held;
	};
	BaseArray<Delayed> _delayed;
	ReaderValidations _validations;
	Int _depth = 0;
	Bool _read = false;
	// Scratch texts of names and ids.
	TokenText _name;

private:
	// What a reference object states before the referenced object's members.
	struct ReferenceHeader
	{
		UInt32 _index = 0;
		Bool _indexed = false;
		Bool _typed = false;
		Bool _isClass = false;
		Bool _delayed = false;
		TokenText _typeId;
	};

	[[nodiscard]] Result<JSON_SYMBOL> ReadJsonToken();
	[[nodiscard]] Result<JSON_SYMBOL> ReadXmlToken();
	[[nodiscard]] ErrorMarker ReadXmlTag();
	[[nodiscard]] ErrorMarker ReadXmlComment();
	[[nodiscard]] ErrorMarker QueueToken(JSON_SYMBOL kind, const Char* text = nullptr);
	[[nodiscard]] ErrorMarker ReadParserSymbol(UInt32 flags);
	void DropPending();
	void DropOpenNodes();
	[[nodiscard]] ErrorMarker ReadJsonHeader(const Id& identifier);
	[[nodiscard]] ErrorMarker ReadXmlHeader(const Id& identifier);
	[[nodiscard]] ErrorMarker ReadDelayedSections();
	// The member named by the current token (null: none of the description).
	[[nodiscard]] ErrorMarker ReadMember(MemberDescription& description, void* object, const MemberEntry* found, const DataType*& dynamicType);
	// Values (jsonreadervalues.cpp).
	[[nodiscard]] ErrorMarker ReadNumberValue(const MemberEntry& entry, void* storage);
	[[nodiscard]] ErrorMarker ReadStringValue(const MemberEntry& entry, void* storage);
	// Whether the pointer was read empty; else storage becomes the new value's.
	[[nodiscard]] Result<Bool> ReadOwnedPointer(const DataType* type, void*& storage);
	// The items after '[' up to and with ']', appended to the array.
	[[nodiscard]] ErrorMarker ReadItems(const ArrayAdapter& array, const MemberEntry& item, const Char* commaMessage);
	[[nodiscard]] ErrorMarker ReadSetElements(const MemberEntry& entry, void* storage);
	[[nodiscard]] ErrorMarker ReadMapElements(const MemberEntry& values, const MemberEntry& keys, void* storage);
	[[nodiscard]] ErrorMarker ReadDataValue(void* storage);
	[[nodiscard]] ErrorMarker ReadGenericArray(void* storage);
	// The member name, else the message; then its colon.
	[[nodiscard]] ErrorMarker ExpectName(const Char* name, const Char* message);
	// "dataType", its id and the comma after it: the type of the id.
	[[nodiscard]] Result<const DataType*> ReadTypeId();
	[[nodiscard]] Result<MemberEntry> DescribedItem(const DataType* type);
	// References (jsonreaderreferences.cpp): from the first member, from the index's value, from after it.
	[[nodiscard]] ErrorMarker ReadReferenceHeader(ReferenceHeader& header);
	[[nodiscard]] ErrorMarker ReadReferenceRest(ReferenceHeader& header);
	[[nodiscard]] ErrorMarker ReadReferenceType(ReferenceHeader& header);
	[[nodiscard]] ErrorMarker ReadSkippedReference();
	// A new object of the class and the class's description.
	[[nodiscard]] Result<MemberDescription*> MakeObject(ClassImpl* cls, void*& object);
	// The members now or in a delayed section; without a description they are dropped.
	[[nodiscard]] ErrorMarker ReadOrDelay(MemberDescription* description, void* object, Bool held, Bool delayed);
};

extern ComponentDefinition jsonReaderComponent;
extern ComponentDefinition xmlReaderComponent;

// The reader's data in the object, or null when the object is no JSON or XML reader.
TextReader* FindTextReader(const void* object);

} // namespace tarvo
