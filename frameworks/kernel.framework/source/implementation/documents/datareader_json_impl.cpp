// "tarvo.DataFormatReaderXmlClass" and "tarvo.DataFormatReaderJsonClass" with
// their factories, the entries "xml" and "json" of
// "tarvo.DataFormatReaderFactories": the reader on its text parser, the
// document's header and delayed sections, descriptions and the members of
// an object found by name.
#include "implementation/documents/datareader_json_impl.h"

#include <iterator>
#include <new>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/documents/dataformatslots.h"
#include "implementation/documents/formatfactoryentry.h"
#include "implementation/documents/serializerslots.h"
#include "implementation/documents/simpletexttypes.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/objectmodel/factory_impl.h"
#include "implementation/usedentities.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/dataformat_binary.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/factory.h"
#include "tarvo/stringfrontends.h"

// Turns a text document into described values in one pass. A factory call makes the object,
// StartReader ties it to its component data and InitReader puts a parser on the stream.
// ReadDocument then checks the header, reads "content" into the caller's root value, then the
// delayed sections in the order they were queued, and runs the validations last. The two formats
// part in the parser setup and the header; from there on the same code asks for JSON tokens.
// Descriptions are built once per type or class and kept in _state, and ReadStructMembers uses
// them to match names to storage.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

// Both definitions start empty and are filled by the registration at the end of the file. Their
// addresses also serve as the keys by which FindTextReader finds the component data.
constinit ComponentDefinition jsonReaderComponent{};
constinit ComponentDefinition xmlReaderComponent{};

namespace
{

// JSON reports line ends as symbols, so that the line count is the parser's.
constexpr UInt32 JSON_PARSER_OPTIONS = PARSERFLAGS::NEWLINES;
constexpr UInt32 XML_PARSER_OPTIONS = 0;
constexpr UInt32 SYMBOLS = GETSYMBOLFLAGS::STRINGS;
// Members that hold no value of their own type get no description.
constexpr UInt32 UNDESCRIBED = DESCRIBEFLAGS::ELSE | DESCRIBEFLAGS::END | DESCRIBEFLAGS::IGNORED | DESCRIBEFLAGS::NOT_WRITTEN |
	DESCRIBEFLAGS::DATATYPE | DESCRIBEFLAGS::DYNAMIC_TYPE;
constexpr char IDENTIFICATION_PREFIX[] = "identification=";

// The argument fills the @ of the message, as the member's name does in "DYNAMIC_TYPE member @ has
// no data type".
ErrorMarker IllegalState(const char* message, const char* argument = nullptr)
{
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, message, {argument});
}

ErrorMarker OutOfMemory()
{
	return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

// Characters such as '<', '?' and '!' reach the XML header as ILLEGAL symbols, so the text has to
// be compared as well to tell them apart.
Bool IsIllegal(IoTextParserObject* parser, const Char* text)
{
	return ioTextParserInterfaceTable.GetSymbolType(parser) == PARSERSYMBOL::ILLEGAL && ioTextParserInterfaceTable.IsSymbolText(parser, text);
}

} // namespace

// Pending tokens and open nodes hold plain String pointers, which have to be dropped by hand
// before their arrays go away.
TextReader::~TextReader()
{
	DropPending();
	DropOpenNodes();
	_validations.Release();
	_references.Reset();
	if (IoTextParserObject* parser = std::exchange(_parser, nullptr))
		ReleaseIoTextParserRef(parser);
}

ErrorMarker TextReader::InitReader(const InputStreamRef& stream)
{
	IoTextParserObject* parser = ioTextParserInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	// The old parser is released even when the allocation failed; _parser is then null, which the
	// destructor allows for.
	if (IoTextParserObject* old = std::exchange(_parser, parser))
		ReleaseIoTextParserRef(old);
	if (!parser)
		return OutOfMemory();
	_stream = stream;
	if (const ErrorMarker error = _references.Prepare())
		return error;
	_tokenKind = JSON_SYMBOL::ENDOFFILE;
	_afterOpenAngle = false;
	DropOpenNodes();
	DropPending();
	// Descriptions gathered for an earlier input are forgotten, and clearing _read below allows
	// one ReadDocument again.
	_state._types.Reset();
	_read = false;
	_depth = 0;
	return ioTextParserInterfaceTable.InitFromStream(parser, reinterpret_cast<InputStreamObject*>(stream.Get()),
		_isXml ? XML_PARSER_OPTIONS : JSON_PARSER_OPTIONS, _isXml ? nullptr : GetStringLiteral("\\"), nullptr);
}

// Drops what was queued for the document even when no stream is set. The stream reference is
// cleared only after Close succeeded, so a failed close can be tried again, while a call after a
// successful one does nothing more and returns no error.
ErrorMarker TextReader::CloseInput()
{
	_references.Reset();
	static_cast<void>(_delayed.Resize(0));
	_validations.Release();
	InputStreamInterface* stream = _stream.Get();
	if (!stream)
		return nullptr;
	if (const ErrorMarker error = stream->Close())
		return error;
	_stream = InputStreamRef();
	return nullptr;
}

// Accepts {"identification":"<id>", and stops with the next member's name as the current token,
// where ReadDocument goes on. For the identifier a.b the text must be exactly a.b; a null
// identifier is compared as the empty text.
ErrorMarker TextReader::ReadJsonHeader(const Id& identifier)
{
	if (const ErrorMarker error = ExpectAndAdvance(JSON_SYMBOL::STRUCT_OPEN))
		return error;
	if (const ErrorMarker error = ExpectToken(JSON_SYMBOL::STRING))
		return error;
	Result<Bool> is = CurrentTextIs("identification");
	if (is._error)
		return is._error;
	if (!is._value)
		return IllegalState("Illegal file header");
	if (const ErrorMarker error = AdvanceToken())
		return error;
	if (const ErrorMarker error = ExpectAndAdvance(JSON_SYMBOL::COLON))
		return error;
	if (const ErrorMarker error = ExpectToken(JSON_SYMBOL::STRING))
		return error;
	is = CurrentTextIs(identifier.GetCString() ? identifier.GetCString() : "");
	if (is._error)
		return is._error;
	if (!is._value)
		return IllegalState("Wrong file header");
	if (const ErrorMarker error = AdvanceToken())
		return error;
	return ExpectAndAdvance(JSON_SYMBOL::COMMA);
}

// Works on raw parser symbols up to the comment, since the declaration is not part of the token
// grammar. A match looks like <?xml version="1.0" encoding="..."?> followed by a comment holding
// identification=<id> and the root tag. It ends at the same point as the JSON header, before the
// name "content".
ErrorMarker TextReader::ReadXmlHeader(const Id& identifier)
{
	// Looks at the symbol the parser already stands on; the steps of the table begin with the one
	// after it.
	Bool recognised = IsIllegal(_parser, "<");
	const struct
	{
		PARSERSYMBOL _kind;
		// A null text accepts any text of that kind, as for the encoding's name; _other is a
		// second accepted text.
		const Char* _text;
		const Char* _other;
	} declaration[] = {
		{PARSERSYMBOL::ILLEGAL, "?", nullptr},
		{PARSERSYMBOL::IDENTIFIER, "xml", nullptr},
		{PARSERSYMBOL::IDENTIFIER, "version", nullptr},
		{PARSERSYMBOL::EQUAL, nullptr, nullptr},
		{PARSERSYMBOL::STRING, "1.0", "1.1"},
		{PARSERSYMBOL::IDENTIFIER, "encoding", nullptr},
		{PARSERSYMBOL::EQUAL, nullptr, nullptr},
		{PARSERSYMBOL::STRING, nullptr, nullptr},
		{PARSERSYMBOL::ILLEGAL, "?", nullptr},
		{PARSERSYMBOL::ILLEGAL, ">", nullptr},
	};
	for (const auto& step : declaration)
	{
		if (const ErrorMarker error = ioTextParserInterfaceTable.CheckSymbol(_parser, step._kind, SYMBOLS))
			return error;
		// A wrong text is only noted here and reported after the whole declaration, while a wrong
		// kind of symbol ends the loop at once. Version "1.1" fails against "1.0" but matches
		// _other, so it passes; "2.0" matches neither and clears the flag.
		if (step._text && !ioTextParserInterfaceTable.IsSymbolText(_parser, step._text) &&
			!(step._other && ioTextParserInterfaceTable.IsSymbolText(_parser, step._other)))
			recognised = false;
	}
	if (!recognised)
		return IllegalState("Illegal file header - no XML file");
	for (const Char* mark : {"<", "!"})
	{
		if (const ErrorMarker error = ReadParserSymbol(SYMBOLS))
			return error;
		if (!IsIllegal(_parser, mark))
			return IllegalState("Illegal or wrong file header");
	}
	if (const ErrorMarker error = ReadXmlComment())
		return error;
	const Char* comment = _comment.Get();
	const Char* id = identifier.GetCString() ? identifier.GetCString() : "";
	// sizeof counts the closing NUL, so the prefix is 16 - 1 = 15 characters long.
	const Int prefix = Int(sizeof(IDENTIFICATION_PREFIX)) - 1;
	// The second comparison runs only when all 15 characters matched, so comment + prefix stays
	// within the text even for a shorter comment.
	if (strncmp(comment, IDENTIFICATION_PREFIX, size_t(prefix)) != 0 || strcmp(comment + prefix, id) != 0)
		return IllegalState("Illegal or wrong file header");
	// From here the token layer takes over: the root tag has to arrive as the opening of an
	// object.
	return ExpectAndAdvance(JSON_SYMBOL::STRUCT_OPEN);
}

// Reads the whole document into root, once per InitReader. The order matters: content queues the
// delayed objects, their sections complete them, and validation needs them complete.
ErrorMarker TextReader::ReadDocument(const Id& identifier, const DataPtr& root)
{
	if (_read)
		return IllegalState("Only one Read allowed at the top level");
	if (!root._type || !root._value)
		return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION,
			"Illegal argument: Condition root._type != nullptr && root._value != nullptr not fulfilled. ", {});
	// Set before the first token is read, so a read that failed halfway cannot be started again on
	// the same input. A refused root argument does not use up the one read.
	_read = true;
	if (const ErrorMarker error = _isXml ? ReadXmlHeader(identifier) : ReadJsonHeader(identifier))
		return error;
	if (const ErrorMarker error = ExpectToken(JSON_SYMBOL::STRING))
		return error;
	const Result<Bool> isContent = CurrentTextIs("content");
	if (isContent._error)
		return isContent._error;
	if (!isContent._value)
		return IllegalState("Illegal file header");
	if (const ErrorMarker error = AdvanceToken())
		return error;
	if (const ErrorMarker error = ExpectAndAdvance(JSON_SYMBOL::COLON))
		return error;
	// The root is dressed up as a member named "content", so it takes the same path through
	// ReadElementValue as the members of an object.
	MemberEntry content{};
	SetMemberDataType(content, root._type);
	const Result<MemberDescription*> described = GetElementDescription(root._type, nullptr);
	if (described._error)
		return described._error;
	content._description = described._value;
	content._name = "content";
	if (const ErrorMarker error = ReadElementValue(content, nullptr, root._value))
		return error;
	if (const ErrorMarker error = ReadDelayedSections())
		return error;
	// Nothing after the document's object is read.
	if (const ErrorMarker error = ExpectToken(JSON_SYMBOL::STRUCT_CLOSE))
		return error;
	// The list is released whether or not a validation failed, and the first result is what the
	// caller gets. After an earlier error it is kept until CloseInput or the destructor releases
	// it.
	const ErrorMarker error = _validations.Run();
	_validations.Release();
	return error;
}

// Sections carry no id: the first "delayed" belongs to _delayed[0], the second to _delayed[1] and
// so on. One section must follow for every entry, each preceded by a comma.
ErrorMarker TextReader::ReadDelayedSections()
{
	// Objects read here may delay more; they join the end of the list.
	for (Int i = 0; i < _delayed.GetCount(); ++i)
	{
		if (const ErrorMarker error = ExpectAndAdvance(JSON_SYMBOL::COMMA))
			return error;
		if (const ErrorMarker error = ExpectToken(JSON_SYMBOL::STRING))
			return error;
		const Result<Bool> isDelayed = CurrentTextIs("delayed");
		if (isDelayed._error)
			return isDelayed._error;
		if (!isDelayed._value)
			return IllegalState("Delayed statement missing");
		if (const ErrorMarker error = AdvanceToken())
			return error;
		if (const ErrorMarker error = ExpectAndAdvance(JSON_SYMBOL::COLON))
			return error;
		if (const ErrorMarker error = ExpectAndAdvance(JSON_SYMBOL::STRUCT_OPEN))
			return error;
		// Copied, because reading the members may append to _delayed and move its elements.
		const Delayed delayed = _delayed[i];
		// The opening brace is already consumed. ReadStructMembers starts after it, and so does
		// mode 1 of SkipElementValue, which reads the rest of an object.
		const ErrorMarker error = delayed._description ? ReadStructMembers(*delayed._description, delayed._object, delayed._held)
													   : SkipElementValue(1);
		if (error)
			return error;
	}
	static_cast<void>(_delayed.Resize(0));
	return nullptr;
}

// Finds the description of the type and class pair, or builds it along with those of its members.
// Members keep plain pointers to the result and the recursion adds further entries meanwhile, so
// _types has to keep its descriptions in place.
Result<MemberDescription*> TextReader::GetElementDescription(const DataType* type, const ClassImpl* cls)
{
	const Result<MemberDescription*> found = FindOrAddDescription(_state._types, {type, cls});
	if (found._error || found._value->_described)
		return found;
	MemberDescription& description = *found._value;
	auto* self = static_cast<DataSerializer*>(_self);
	if (cls)
	{
		if (const ErrorMarker error = DescribeObjectClass(description, cls, self, _state._desc))
			return {error, nullptr};
	}
	// Values written as one text or number have no members; the character types even refuse a DescribeIO.
	else if (!type || type == GetFixedDataType(FIXEDTYPE::GENERIC) || ClassifySimple(type) != SIMPLE::NONE)
		description._described = true;
	else if (const ErrorMarker error = DescribeValueType(description, type, self, _state._desc))
		return {error, nullptr};
	// Described before its members are visited, so a type that reaches itself ends.
	for (MemberEntry& entry : description._members)
	{
		// A dynamic member cannot be described yet; ReadMember does it once the object's data type
		// is known.
		if (entry._flags & UNDESCRIBED)
			continue;
		const Result<MemberDescription*> member = GetElementDescription(entry._type, nullptr);
		if (member._error)
			return member;
		entry._description = member._value;
	}
	return found;
}

// Starts at the member's name and reads past its value. A name unknown to the description, or an
// ignored member, has its value skipped without an error. dynamicType is shared by the members of
// one object: a DATATYPE member sets it and a DYNAMIC_TYPE member after it uses it.
ErrorMarker TextReader::ReadMember(MemberDescription& description, void* object, const MemberEntry* found, const DataType*& dynamicType)
{
	if (const ErrorMarker error = AdvanceToken())
		return error;
	if (const ErrorMarker error = ExpectAndAdvance(JSON_SYMBOL::COLON))
		return error;
	if (!found || (found->_flags & DESCRIBEFLAGS::IGNORED))
		return SkipElementValue(0);
	const UInt32 flags = found->_flags;
	HelperRecord* helper = found->_helper;
	// The member's offset counts from the helper's instance for helper members, otherwise from the
	// object itself.
	char* owner = static_cast<char*>((flags & DESCRIBEFLAGS::IN_HELPER) ? helper->GetInstance() : object);
	void* storage = owner + found->_memberOffset;
	// Works on a copy, because a dynamic type is filled in below and the description is shared by
	// all values of its type.
	MemberEntry entry = *found;
	// Needs found to point into this description's own member array. With a map's values at
	// position 2, the keys must be at position 3 and carry the MAP flag too.
	const Int position = found - description._members.GetFirst();
	const MemberEntry* keys = nullptr;
	MemberEntry keyEntry{};
	if (flags & DESCRIBEFLAGS::MAP)
	{
		// The keys' entry follows the values'.
		if (position + 1 >= description._members.GetCount() || !(description._members[position + 1]._flags & DESCRIBEFLAGS::MAP))
			return IllegalState("Description is in illegal state");
		keyEntry = description._members[position + 1];
		keys = &keyEntry;
	}
	// Either half of a map, or both, may be dynamic; both then take the same type.
	for (MemberEntry* half : {&entry, keys ? &keyEntry : nullptr})
		if (half && (half->_flags & DESCRIBEFLAGS::DYNAMIC_TYPE))
		{
			// The member order in the document counts: the data type has to come before the
			// members that depend on it.
			if (!dynamicType)
				return IllegalState("DYNAMIC_TYPE member @ has no data type", entry._name);
			SetMemberDataType(*half, dynamicType);
			const Result<MemberDescription*> typed = GetElementDescription(dynamicType, nullptr);
			if (typed._error)
				return typed._error;
			half->_description = typed._value;
		}
	if (const ErrorMarker error = ReadElementValue(entry, keys, storage))
		return error;
	// Can be taken only now, as the storage holds the type pointer once the value has been read.
	if (flags & DESCRIBEFLAGS::DATATYPE)
		dynamicType = *static_cast<const DataType* const*>(storage);
	// The hook runs after the value is stored and gets the address of the object's base part, the
	// helper and the member's hash. Its error ends the read.
	if ((flags & DESCRIBEFLAGS::CALL_HELPER_AFTER_READ) && helper->_readHook)
		return helper->_readHook(static_cast<char*>(object) + helper->_baseOffset, helper->GetInstance(), found->_nameHash);
	return nullptr;
}

// Expects the opening brace to be consumed and consumes the closing one. Members may come in any
// order and may be missing; writing to the object happens between OpenValue and CloseValue.
ErrorMarker TextReader::ReadStructMembers(MemberDescription& description, void* object, Bool held)
{
	if (const ErrorMarker error = description.OpenValue(object, true))
		return error;
	// Which members were read: one named twice would free what a waiting entry names.
	BaseArray<UInt8> seen;
	const DataType* dynamicType = nullptr;
	for (Int i = 0;; ++i)
	{
		const Result<Bool> closed = NextItem(i, JSON_SYMBOL::STRUCT_CLOSE, "Expected comma");
		if (closed._error)
			return closed._error;
		if (closed._value)
			break;
		const Result<JSON_SYMBOL> token = CurrentToken();
		if (token._error)
			return token._error;
		if (token._value != JSON_SYMBOL::STRING)
			return ReaderMessage("Expected string");
		// _name is one scratch text for the whole reader, and a nested run of this method
		// overwrites it. It is therefore used only before ReadMember, which gets the entry instead
		// of the name.
		if (const ErrorMarker error = CurrentText(_name))
			return error;
		// Found by hash and text alike: a name of the same hash is another member.
		const MemberEntry* member = description.FindMember(_name.Get());
		if (member)
		{
			const Int position = member - description._members.GetFirst();
			// Sized at the first known member, to the full member count: with 5 members and a
			// first hit at position 3, it grows from 0 to 5 and fits every later position. Unknown
			// names are not recorded.
			if (seen.GetCount() <= position && !seen.Resize(description._members.GetCount()))
				return OutOfMemory();
			if (seen[position])
				return ReaderMessage("Member @ appears twice", _name.Get());
			seen[position] = 1;
		}
		if (const ErrorMarker error = ReadMember(description, object, member, dynamicType))
			return error;
	}
	Bool validate = false;
	if (const ErrorMarker error = description.CloseValue(object, true, &validate))
		return error;
	// Queued rather than run here, since parts of the document this object depends on may still be
	// unread.
	return validate ? _validations.Append(object, &description, held) : nullptr;
}

// Tries both definitions, as the data has the same type in either class and the object does not
// tell which one it is.
TextReader* FindTextReader(const void* object)
{
	if (TextReader* reader = TryFindComponentData<TextReader>(object, &jsonReaderComponent))
		return reader;
	return TryFindComponentData<TextReader>(object, &xmlReaderComponent);
}

namespace
{

TextReader* ReaderOf(void* data)
{
	return static_cast<TextReader*>(data);
}

ErrorMarker ReadDocument(void* data, const Id& identifier, const DataPtr& value)
{
	return ReaderOf(data)->ReadDocument(identifier, value);
}

ErrorMarker CloseInput(void* data)
{
	return ReaderOf(data)->CloseInput();
}

// This reader hands out values, never raw data.
Result<Int> ReadDataEOS(void*, void*, Int, Int)
{
	// Reaching this is a programming error; the caller still gets a count of 0 without an error.
	TARVO_STOP("Stop");
	return {nullptr, 0};
}

// The construct step is a plain function taking the memory alone, so the format is fixed by the
// template argument instead of a parameter.
template <Bool XML>
void Construct(void* data)
{
	new (data) TextReader(XML);
}

// Ends the reader's life without freeing the memory, which Construct did not allocate either.
void Destruct(void* data)
{
	ReaderOf(data)->~TextReader();
}

// The two reader classes with their factory entries.
constinit FormatClass jsonRegistration{};
constinit FormatClass xmlRegistration{};

// The slots carry no names; their position in these arrays is what ties them to the methods of the
// interface.
const MethodSlot readerMethods[] = {AsMethodSlot(&ReadDocument)};
const MethodSlot baseReaderMethods[] = {AsMethodSlot(&CloseInput), AsMethodSlot(&ReadDataEOS)};

const ComponentMethods blocks[] = {
	{&dataSerializeInterfaceDeclaration, SerializerSlots<TextReader>::methods, Int(std::size(SerializerSlots<TextReader>::methods))},
	{&dataSerializeReaderInterfaceDeclaration, readerMethods, Int(std::size(readerMethods))},
	{&dataFormatBaseReaderInterfaceDeclaration, baseReaderMethods, Int(std::size(baseReaderMethods))},
};
const ObjectInterfaceDeclaration* const interfaces[] = {&dataFormatReaderInterfaceDeclaration};

// The stream arrives untyped and must be the address of an InputStreamRef, as both create
// functions pass it. _self has to be set before a document is read, because descriptions are built
// through it.
ErrorMarker StartReader(void* object, const void* stream)
{
	TextReader* reader = FindTextReader(object);
	reader->_self = object;
	return reader->InitReader(*static_cast<const InputStreamRef*>(stream));
}

Result<void*>& CreateJsonReader(Result<void*>& out, const DelegateBase*, const FactoryObject*, const InputStreamRef& stream)
{
	out = NewFormatObject(dataFormatReaderJsonClass.GetObject(), &StartReader, &stream);
	return out;
}

Result<void*>& CreateXmlReader(Result<void*>& out, const DelegateBase*, const FactoryObject*, const InputStreamRef& stream)
{
	out = NewFormatObject(dataFormatReaderXmlClass.GetObject(), &StartReader, &stream);
	return out;
}

// The reader classes start after their superclasses, the entries after the factory class.
constexpr UsedEntity USED_ENTITIES[] = {
	{false, DATA_DICTIONARY_OBJECT_CLASS_ID, "tarvo/datadictionaryobject"},
	{false, "tarvo.DataSerializeReaderClass", "tarvo/dataserialize"},
	{false, FACTORY_CLASS_ID, "tarvo/factory"},
};
constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
// The value itself means nothing; its initializer registers both classes when the module's statics
// are set up. The definitions it fills are constinit, so they are ready before it runs.
const bool registered = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	const struct
	{
		// References, so that the static definitions themselves are filled and not copies that end
		// with the lambda.
		FormatClass& _registration;
		ComponentDefinition& _component;
		const char* _id;
		const char* _format;
		ComponentDataStep _construct;
		ComponentCopyStep _copy;
		// Passed on untyped, so the compiler does not check the create functions' signatures
		// against the factory's; a change to them has to be matched there by hand.
		void* _create;
	} readers[] = {
		{xmlRegistration, xmlReaderComponent, XML_READER_CLASS_ID, "xml", &Construct<true>, &CopyNotImplemented<&xmlReaderComponent>,
			reinterpret_cast<void*>(&CreateXmlReader)},
		{jsonRegistration, jsonReaderComponent, JSON_READER_CLASS_ID, "json", &Construct<false>, &CopyNotImplemented<&jsonReaderComponent>,
			reinterpret_cast<void*>(&CreateJsonReader)},
	};
	for (const auto& reader : readers)
	{
		const ComponentSteps steps{reader._construct, &Destruct, nullptr, nullptr, reader._copy};
		// The component comes first, as the class definition below takes its address. Size and
		// alignment are those of TextReader, which Construct builds in place.
		DefineKernelComponent(reader._component, reader._id, &PRIVATE_TARVO_UNIT, steps, Int(sizeof(TextReader)), Int(alignof(TextReader)),
			interfaces, blocks, Int(std::size(blocks)));
		DefineFormatClass(reader._registration, reader._id, &reader._component, "tarvo.DataSerializeReaderClass", DATA_FORMAT_READER_FACTORIES,
			reader._format, reader._create, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH, TARVO_SOURCE_LOCATION);
	}
	return true;
}();

} // namespace

} // namespace tarvo
