// String resources: the languages installed under R/"language" (R: the
// resource folder), each with its name and code and the string tables read
// lazily from its resource folders, and the lookup of a text by resource and
// symbol in the current language with the default language's text standing
// in for an empty one.
#include "implementation/strings/stringresource_impl.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/datatypes/refusedcomparisons.h"
#include "implementation/host/applicationglobals.h"
#include "implementation/host/folderkind.h"
#include "implementation/host/systemoutput.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/strings/cstring_operations.h"
#include "implementation/strings/textparser.h"
#include "implementation/usedentities.h"
#include "sys_linux/folderurls.h"
#include "sys_linux/systemlanguage.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/baseref.h"
#include "tarvo/configuration.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/debugoutput.h"
#include "tarvo/hashmap.h"
#include "tarvo/interfacevalues.h"
#include "tarvo/iobrowse.h"
#include "tarvo/ioconnection.h"
#include "tarvo/lockedatomicreference.h"
#include "tarvo/spinlock.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/streamconversion.h"
#include "tarvo/stringoutput.h"
#include "tarvo/urlstreamsource.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)
TARVO_CONFIGURATION_DEPENDENCY()

namespace tarvo
{

// BrowseLanguages replaces a null or empty value with the system's language, so after that step
// the variable holds the language actually looked for, not just what was configured.
String* g_startupLanguage = nullptr;

namespace
{

const Bool startupLanguageDeclared = DeclareConfigString("g_startupLanguage", &g_startupLanguage, "", 0,
	"Selects the startup language. Default is the operating system language. Choose e.g. en-US for English.");

constexpr Float64 LOAD_FACTOR = 0.65;
// Counted in 32-bit characters after trailing spaces are cut: 255 are accepted, 256 are refused.
constexpr Int MAX_NAME_LENGTH = 255;
// Bytes of "language.txt" read: its first line is all that counts.
constexpr Int LANGUAGE_FILE_LIMIT = 65536;
// The text parser's flags for "string.txt": line ends are symbols.
constexpr UInt32 PARSER_FLAGS = 1;

ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

ErrorMarker IllegalState(const char* message)
{
	return IllegalStateError(TARVO_SOURCE_LOCATION, stringInterfaceTable.GetLiteral(message, Int(strlen(message)), -1));
}

// Keys compare byte for byte.
struct CStringKeyHash
{
	// Must agree with CStringKeyEqual: keys that compare equal there need the same hash, or a
	// lookup would miss them.
	static UInt Hash(const CString* key) { return GetCStringHashCode(key); }
};

struct CStringKeyEqual
{
	static Bool Equal(const CString* a, const CString* b) { return CompareCString(a, b, 0, 0, RANGE_TO_END) == 0; }
};

// The map stores bare pointers and counts no references. The code around it does: NewKey adds the
// key's reference, and FreeTable and FreeLanguage give up those of keys and values.
template <typename V>
using CStringMap = HashMap<CString*, V, CStringKeyHash, CStringKeyEqual>;

} // namespace

// The objects behind the interfaces' opaque types.
class StringResourceObject
{
public:
	// Owns one reference to each key and to each text; a text may be null.
	CStringMap<String*> _entries{LOAD_FACTOR};
	// Set on a table that stands for a failed load; GetString then answers with this error and
	// does not look at the entries.
	ErrorInterface* _loadError = nullptr;
};

// The lock guards _resources alone. Name and code are set while the language is being built,
// before AddLanguage puts it in the list, and are read without the lock afterwards.
class LanguageObject
{
public:
	String* _name = nullptr;
	String* _code = nullptr;
	CStringMap<StringResourceObject*> _resources{LOAD_FACTOR};
	Spinlock _lock;
};

namespace
{

// StringResourceImpl ---------------------------------------------------------------------

// A copy of the key with its holder's reference counted, so that callers can
// be given references of their own.
CString* NewKey(const CString* key)
{
	CString* copy = cstringInterfaceTable.Clone(TARVO_SOURCE_LOCATION, key);
	if (copy)
		AddReference(copy);
	return copy;
}

// The object was built by placement new in a block of the system allocator, so its destructor is
// called by hand before the block is freed. Keys and texts have to be released first, because the
// map's destructor knows nothing of their references.
void FreeTable(StringResourceObject* table)
{
	if (table->_loadError)
		ReleaseObjectInterfaceRef<ErrorInterface>(table->_loadError);
	for (auto& node : table->_entries)
	{
		ReleaseCStringRef(node.GetKey());
		if (node.GetValue())
			ReleaseStringRef(node.GetValue());
	}
	table->~StringResourceObject();
	systemMethodTable.Free(table);
}

// Returns the object without adding a reference; NewTable is the variant whose result can be
// passed to ReleaseTable directly.
StringResourceObject* AllocTable()
{
	void* block = systemMethodTable.Alloc(Int(sizeof(StringResourceObject)), TARVO_SOURCE_LOCATION);
	return block ? new (block) StringResourceObject() : nullptr;
}

void ReleaseTable(StringResourceObject* table)
{
	ReleaseCountedBlock(table, &FreeTable);
}

// A table with the caller's reference counted, so that others can be added.
StringResourceObject* NewTable()
{
	StringResourceObject* table = AllocTable();
	if (table)
		AddReference(table);
	return table;
}

// The text comes with a reference for the caller. Three outcomes are possible: the remembered load
// error, the stored text (which may be null without an error), or an error naming the symbol that
// was not found.
Result<String*> GetString(const StringResourceObject* table, const CString* symbol)
{
	if (table->_loadError)
	{
		// Works on a local copy of the pointer, so the table's own error stays in place for the
		// next lookup.
		ErrorInterface* stored = table->_loadError;
		return {HandOverErrorCopy(&stored), nullptr};
	}
	if (const auto* node = table->_entries.Find(const_cast<CString*>(symbol)))
	{
		String* text = node->GetValue();
		if (text)
			AddReference(text);
		return {nullptr, text};
	}
	String* message = TextBuilder().Add("symbol ").Add(symbol && symbol->_storedCount > 0 ? symbol->_text : "").Add(" not found").Take();
	const ErrorMarker error = IllegalStateError(TARVO_SOURCE_LOCATION, message);
	// The text was needed to build the error; the reference from Take is given up here.
	if (message)
		ReleaseStringRef(message);
	return {error, nullptr};
}

// Adds a symbol or replaces its text. No lock is taken, so the table must not be in use by other
// threads; ReadEntries fills it before LoadResource stores it.
ErrorMarker AddString(StringResourceObject* table, const CString* symbol, const String* text)
{
	CString* key = NewKey(symbol);
	if (!key)
		return OutOfMemory();
	Bool created = false;
	const auto inserted = table->_entries.FindOrInsert(key, created);
	if (inserted._error)
	{
		ReleaseCStringRef(key);
		return inserted._error;
	}
	// The symbol was there already and the map keeps its first key, so the new copy is not needed.
	if (!created)
		ReleaseCStringRef(key);
	String*& slot = inserted._node->GetValue();
	// The new text gets its reference before the old one is released; storing the same String
	// again would otherwise free it if the table held the last reference.
	if (text)
		AddReference(text);
	if (String* old = std::exchange(slot, const_cast<String*>(text)))
		ReleaseStringRef(old);
	return nullptr;
}

// Numeric order first (a9 before a10); symbols equal there by bytes, so the
// order never depends on the sort.
Bool SymbolBefore(const CString* a, const CString* b)
{
	const Int32 numeric = CompareCString(a, b, 2, 0, RANGE_TO_END);
	if (numeric != 0)
		return numeric < 0;
	// The stored count includes the closing NUL, so a prefix is decided by the bytes: for "ab" and
	// "abc" the NUL meets the c and "ab" comes first.
	const Int count = std::min(a->_storedCount, b->_storedCount);
	const int bytes = count > 0 ? memcmp(a->_text, b->_text, size_t(count)) : 0;
	return bytes != 0 ? bytes < 0 : a->_storedCount < b->_storedCount;
}

// The array receives pairs: a new reference to each symbol, then one to its text.
ErrorMarker GetAllStrings(const StringResourceObject* table, ObjectArray& pairs)
{
	pairs.Free();
	using Node = CStringMap<String*>::Node;
	BaseArray<Node*> nodes;
	if (!nodes.Resize(table->_entries.GetCount(), RESIZEFLAGS::NONE))
		return OutOfMemory();
	// Both arrays reach their final size before the first reference is added, so running out of
	// memory leaves no references to undo.
	if (!pairs.Resize(2 * table->_entries.GetCount(), RESIZEFLAGS::NONE))
		return OutOfMemory();
	Int i = 0;
	for (auto& node : const_cast<CStringMap<String*>&>(table->_entries))
		nodes[i++] = &node;
	// Sorts pointers to the nodes; the map itself stays untouched.
	std::sort(nodes.GetFirst(), nodes.GetFirst() + nodes.GetCount(), [](const Node* a, const Node* b) { return SymbolBefore(a->GetKey(), b->GetKey()); });
	for (i = 0; i < nodes.GetCount(); ++i)
	{
		CString* symbol = nodes[i]->GetKey();
		String* text = nodes[i]->GetValue();
		AddReference(symbol);
		if (text)
			AddReference(text);
		// Three entries fill six slots: symbols at 0, 2 and 4, texts at 1, 3 and 5. A text slot
		// can be null.
		pairs[2 * i] = symbol;
		pairs[2 * i + 1] = text;
	}
	return nullptr;
}

// LanguageImpl ---------------------------------------------------------------------------

void FreeLanguage(LanguageObject* language)
{
	for (auto& node : language->_resources)
	{
		ReleaseCStringRef(node.GetKey());
		if (node.GetValue())
			ReleaseTable(node.GetValue());
	}
	// Empties the map only after its keys and tables were released; the loop above still needs the
	// nodes.
	language->_resources.Reset();
	if (language->_code)
		ReleaseStringRef(language->_code);
	if (language->_name)
		ReleaseStringRef(language->_name);
	language->~LanguageObject();
	systemMethodTable.Free(language);
}

LanguageObject* AllocLanguage()
{
	void* block = systemMethodTable.Alloc(Int(sizeof(LanguageObject)), TARVO_SOURCE_LOCATION);
	return block ? new (block) LanguageObject() : nullptr;
}

void ReleaseLanguage(LanguageObject* language)
{
	ReleaseCountedBlock(language, &FreeLanguage);
}

LanguageObject* NewLanguage()
{
	LanguageObject* language = AllocLanguage();
	if (language)
		AddReference(language);
	return language;
}

// Answers from tables already stored and never reads a file; null means that LoadResource has not
// stored this resource yet.
StringResourceObject* GetResource(LanguageObject* language, const CString* resource)
{
	language->_lock.Lock();
	const auto* node = language->_resources.Find(const_cast<CString*>(resource));
	StringResourceObject* table = node ? node->GetValue() : nullptr;
	// The reference is added under the lock. After unlocking, StoreResource on another thread
	// could replace the table and release the last reference before this one was counted.
	if (table)
		AddReference(table);
	language->_lock.Unlock();
	return table;
}

// Stores the table (taking over the caller's reference) under the resource;
// a table another thread stored in the meantime is replaced.
ErrorMarker StoreResource(LanguageObject* language, const CString* resource, StringResourceObject* table)
{
	// The key is cloned before the lock is taken, and what is no longer needed is released after
	// it is given up, so the spinlock covers just the map access.
	CString* key = NewKey(resource);
	if (!key)
	{
		ReleaseTable(table);
		return OutOfMemory();
	}
	StringResourceObject* old = nullptr;
	language->_lock.Lock();
	Bool created = false;
	const auto inserted = language->_resources.FindOrInsert(key, created);
	// For a new node the old value is null; for an existing one it is the table to be released
	// below.
	if (!inserted._error)
		old = std::exchange(inserted._node->GetValue(), table);
	language->_lock.Unlock();
	// The map took the key only if a node was created; otherwise this reference would be lost.
	if (inserted._error || !created)
		ReleaseCStringRef(key);
	// The caller's reference is used up on failure too, so a caller must not release the table
	// again after an error.
	if (inserted._error)
		ReleaseTable(table);
	if (old)
		ReleaseTable(old);
	return inserted._error;
}

String* GetName(const LanguageObject* language)
{
	if (language->_name)
		AddReference(language->_name);
	return language->_name;
}

String* GetCode(const LanguageObject* language)
{
	if (language->_code)
		AddReference(language->_code);
	return language->_code;
}

// R / "language" / code / folder of the resource / "string.txt".
Result<UrlObject*> ResourceFileUrl(const LanguageObject* language, const CString* resource)
{
	BaseArray<Char> folder;
	// The stored count includes the closing NUL, which is no part of the name.
	const Bool named = GetResourceFolderName(resource ? resource->_text : "", resource && resource->_storedCount > 0 ? resource->_storedCount - 1 : 0, folder);
	// The name is passed on as C text below, so it needs a NUL that GetResourceFolderName does not
	// add.
	if (!named || !folder.Append('\0'))
		return {OutOfMemory(), nullptr};
	Result<UrlObject*> url = GetFolderUrlByKind(FOLDERKIND::RESOURCE);
	// Replaces the address with one that is a name longer and releases the shorter one. After an
	// error the remaining steps do nothing, so the first error is what the caller gets.
	const auto step = [&url](auto name) {
		if (url._error)
			return;
		const Result<UrlObject*> next = AppendUrlName(url._value, name);
		if (url._value)
			ReleaseUrlRef(url._value);
		url = next;
	};
	step("language");
	step(static_cast<const String*>(language->_code));
	step(static_cast<const char*>(folder.GetFirst()));
	step("string.txt");
	return url;
}

Result<StringResourceObject*> ParseResourceFile(const UrlObject* url);

// Looks for a stored table first and reads the file only when there is none. The outcome of
// reading is stored either way, as a filled table or as one holding the error, so later calls end
// at the first test.
Result<String*> LoadResource(LanguageObject* language, const CString* resource, const CString* symbol)
{
	if (StringResourceObject* table = GetResource(language, resource))
	{
		const Result<String*> text = GetString(table, symbol);
		ReleaseTable(table);
		return text;
	}
	const Result<UrlObject*> url = ResourceFileUrl(language, resource);
	if (url._error)
		return {url._error, nullptr};
	// Read without the lock: two threads may read the same file; the later store wins.
	Result<StringResourceObject*> parsed = ParseResourceFile(url._value);
	if (url._value)
		ReleaseUrlRef(url._value);
	if (parsed._error)
	{
		// The failure is remembered, so the file is not read again.
		StringResourceObject* failed = NewTable();
		if (!failed)
			return {parsed._error, nullptr};
		// The error object now has two holders: the marker returned here and the table, which
		// releases its reference in FreeTable.
		AddReference(*parsed._error);
		failed->_loadError = *parsed._error;
		// If this store fails, the caller still gets the load error; the file is then simply read
		// again next time.
		static_cast<void>(StoreResource(language, resource, failed));
		return {parsed._error, nullptr};
	}
	StringResourceObject* table = parsed._value;
	// One reference goes to StoreResource, the other keeps the table alive for the lookup below
	// even if another thread replaces it at once.
	AddReference(table);
	if (ErrorMarker error = StoreResource(language, resource, table))
	{
		ReleaseTable(table);
		return {error, nullptr};
	}
	const Result<String*> text = GetString(table, symbol);
	ReleaseTable(table);
	return text;
}

// ResourceImpl ---------------------------------------------------------------------------

struct Languages
{
	// Holds one reference per language, taken over in AddLanguage. _current and _default count
	// their own, so a language can be in the list and in both of them.
	BaseArray<LanguageObject*> _list;
	// Lookups on any thread take their own reference while another replaces it.
	LockedAtomicReference<LanguageObject, &ReleaseLanguage> _current;
	LockedAtomicReference<LanguageObject, &ReleaseLanguage> _default;
};

Languages languages;

void StartIfPending();

LanguageObject* GetDefaultLanguage()
{
	StartIfPending();
	return languages._default.Get();
}

// Starts the languages if that was put off. The caller must release the result, which is null when
// no language could be set up.
LanguageObject* GetCurrentLanguage()
{
	StartIfPending();
	return languages._current.Get();
}

ErrorMarker SetCurrentLanguage(LanguageObject** language)
{
	// Takes the reference out of the caller's variable and leaves null there. Set counts a
	// reference of its own, so the one taken over is released afterwards. Null is accepted and
	// clears the current language.
	LanguageObject* given = std::exchange(*language, nullptr);
	languages._current.Set(given);
	if (given)
		ReleaseLanguage(given);
	return nullptr;
}

ErrorMarker GetLanguages(ObjectArray& out)
{
	StartIfPending();
	// Asked to fill the list with itself, the function must stop here: freeing the output would
	// empty the source.
	if (static_cast<void*>(&out) == static_cast<void*>(&languages._list))
		return nullptr;
	out.Free();
	if (!out.Resize(languages._list.GetCount(), RESIZEFLAGS::NONE))
		return OutOfMemory();
	for (Int i = 0; i < languages._list.GetCount(); ++i)
	{
		// Each returned language has a reference of its own, so the caller's array stays usable
		// after FreeStringResources.
		AddReference(languages._list[i]);
		out[i] = languages._list[i];
	}
	return nullptr;
}

void PrintError(UInt32 flags, const char* before, ErrorMarker error)
{
	// Without an error object, just the leading text is printed.
	String* message = error && *error ? (*error)->GetMessage() : nullptr;
	String* line = TextBuilder().Add(before).Add(message).Take();
	if (line)
	{
		DebugOutputString(flags, line, __LINE__, __FILE__);
		ReleaseStringRef(line);
	}
	if (message)
		ReleaseStringRef(message);
}

// Only under g_diagnostic: a lookup's failure is the caller's to handle.
void PrintStringError(const char* before, ErrorMarker error)
{
	if (g_diagnostic)
		PrintError(OUTPUT_DIAGNOSTIC, before, error);
}

// The kernel's units start before the application publishes its folders;
// the start-up then waits for the first call that needs the languages.
std::atomic<Bool> startPending{false};
// Held while a postponed start-up runs, so that two threads that both saw the flag set cannot both
// start.
std::mutex startLock;

// A failed start-up names its cause.
ErrorMarker RunStartUp()
{
	const ErrorMarker error = InitializeStringResources();
	if (error)
		PrintError(OUTPUT_CRITICAL | OUTPUT_WITHLOCATION, "String resources: ", error);
	return error;
}

void StartIfPending()
{
	if (!startPending.load(std::memory_order_acquire))
		return;
	const std::lock_guard<std::mutex> held(startLock);
	// The flag is cleared before the work begins: a nested call on this thread then returns at the
	// first test instead of locking the mutex a second time. A failed start-up is not tried again.
	if (startPending.exchange(false))
		static_cast<void>(RunStartUp());
}

// Reports success for a postponed start, since nothing has failed yet; a later failure shows up as
// the printed message and as null languages.
Bool StartStringResources()
{
	if (!applicationGlobals)
	{
		startPending.store(true, std::memory_order_release);
		return true;
	}
	return RunStartUp() == nullptr;
}

// The current language decides first. An error from it is final, and only a null or empty text
// leads to the default language: with an empty entry in de-DE, the en-US text is returned if that
// is the default. What the second lookup yields is returned as it is, even when empty.
Result<String*> LoadStringResources(const CString* resource, const CString* symbol)
{
	LanguageObject* current = GetCurrentLanguage();
	if (!current)
		return {PrivateGetNullReturnError(0), nullptr};
	const Result<String*> text = LoadResource(current, resource, symbol);
	ReleaseLanguage(current);
	if (text._error)
	{
		PrintStringError("String error ", text._error);
		return text;
	}
	if (text._value && stringInterfaceTable.GetLength(text._value) > 0)
		return text;
	// An empty text is not handed out, so its reference is given up before the second lookup.
	if (text._value)
		ReleaseStringRef(text._value);
	LanguageObject* fallback = GetDefaultLanguage();
	const Result<String*> other = fallback ? LoadResource(fallback, resource, symbol) : Result<String*>{PrivateGetNullReturnError(0), nullptr};
	if (fallback)
		ReleaseLanguage(fallback);
	if (other._error)
		PrintStringError("String error (2) ", other._error);
	return other;
}

// Expects entries of a quoted identifier followed by its text. Symbols of another kind between the
// entries, such as line ends, are skipped.
ErrorMarker ReadEntries(IoTextParserObject* parser, StringResourceObject* table)
{
	// Begins with the symbol the parser already holds from its initialization; reading a new one
	// first would lose the first identifier.
	for (PARSERSYMBOL kind = ioTextParserInterfaceTable.GetSymbolType(parser); kind != PARSERSYMBOL::ENDOFFILE;)
	{
		if (kind == PARSERSYMBOL::STRING)
		{
			String* symbolText = ioTextParserInterfaceTable.GetSymbolString(parser);
			CString* symbol = nullptr;
			String::ToCString(symbol, symbolText, GetUtf8Encoder());
			if (symbolText)
				ReleaseStringRef(symbolText);
			if (!symbol)
				return OutOfMemory();
			// A count of 1 is just the closing NUL, so an identifier of "" is refused.
			ErrorMarker error = symbol->_storedCount <= 1 ? IllegalState("Identifier missing in resource") : nullptr;
			// Moves on to the symbol that supplies the text; GetSymbolString below then refers to
			// this one and no longer to the identifier.
			if (!error)
				error = ioTextParserInterfaceTable.GetSymbol(parser, GETSYMBOLFLAGS::STRINGS)._error;
			if (!error)
			{
				String* text = ioTextParserInterfaceTable.GetSymbolString(parser);
				// An identifier that occurs twice keeps the later text. The table counts its own
				// reference, so the local one is released next.
				error = AddString(table, symbol, text);
				if (text)
					ReleaseStringRef(text);
			}
			ReleaseCStringRef(symbol);
			if (error)
				return error;
		}
		const Result<PARSERSYMBOL> next = ioTextParserInterfaceTable.GetSymbol(parser, GETSYMBOLFLAGS::STRINGS);
		if (next._error)
			return next._error;
		kind = next._value;
	}
	return nullptr;
}

// A table is returned only if the whole file could be read; after an error the entries gathered so
// far are dropped with it.
Result<StringResourceObject*> ParseResourceFile(const UrlObject* url)
{
	StringResourceObject* table = NewTable();
	if (!table)
		return {OutOfMemory(), nullptr};
	IoTextParserObject* parser = ioTextParserInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	if (!parser)
	{
		ReleaseTable(table);
		return {OutOfMemory(), nullptr};
	}
	// The first symbol may already be an entry's quoted symbol.
	ErrorMarker error = InitTextParserFromUrl(parser, url, PARSER_FLAGS, GetStringLiteral("\\"), nullptr, GETSYMBOLFLAGS::STRINGS);
	if (!error)
		error = ReadEntries(parser, table);
	// Closed on success and on failure alike; the result of closing does not change the outcome.
	static_cast<void>(ioTextParserInterfaceTable.Close(parser));
	ReleaseIoTextParserRef(parser);
	if (error)
	{
		ReleaseTable(table);
		return {error, nullptr};
	}
	return {nullptr, table};
}

// Start-up ---------------------------------------------------------------------------------

// An empty text for null.
Bool SameLowerCase(const String* a, const String* b)
{
	String* x = stringInterfaceTable.ToLowerCopy(OrEmpty(a));
	String* y = stringInterfaceTable.ToLowerCopy(OrEmpty(b));
	const Bool same = x && y && stringInterfaceTable.Compare(x, y, 0, 0, RANGE_TO_END) == 0;
	if (x)
		ReleaseStringRef(x);
	if (y)
		ReleaseStringRef(y);
	return same;
}

// The characters of the bytes as "utftext.dec" decodes them by default.
// When more of the file follows, a character that the limit cut is left out
// instead of failing as a broken sequence.
ErrorMarker DecodeLanguageText(const UChar* bytes, Int count, Bool whole, AdapterArray<UInt32>& characters)
{
	const Result<void*> made = CreateStreamConversion(Id("utftext.dec"), nullptr);
	if (made._error)
		return made._error;
	const auto* decoder = static_cast<const StreamConversion*>(made._value);
	const ArrayAdapter destination = MakeArrayAdapter(characters);
	ErrorMarker error = nullptr;
	if (whole)
		error = ConvertAll(decoder, bytes, count, destination, count);
	else
	{
		Bool done = false;
		// Repeats until the bytes are used up, an error occurs or the decoder makes no progress.
		for (Int at = 0; at < count && !error;)
		{
			const ConvertResult result = GetStreamConversionOperations(decoder).ConvertImpl(decoder, bytes + at, count - at, destination, count,
				false, done);
			error = result._error;
			// No progress means that the rest is an incomplete character: if one of three bytes
			// starts at the last byte read, that single byte stays over and is dropped without an
			// error.
			if (result._consumed == 0)
				break;
			at += result._consumed;
		}
	}
	ReleaseObjectRef(made._value);
	return error;
}

// The name in the first LANGUAGE_FILE_LIMIT bytes of the file.
Result<String*> ReadLanguageName(UrlObject* file)
{
	UrlStreamSource source;
	source._url = Url(file);
	const Result<InputStreamInterface*> stream = source.GetInputStream();
	if (stream._error || !stream._value)
		return {stream._error ? stream._error : CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR), nullptr};
	BaseArray<UChar> bytes;
	if (!bytes.Resize(LANGUAGE_FILE_LIMIT, RESIZEFLAGS::NO_RESERVE))
		return {OutOfMemory(), nullptr};
	const Result<Int> read = stream._value->ReadUntilFull(bytes.GetFirst(), LANGUAGE_FILE_LIMIT);
	if (read._error)
		return {read._error, nullptr};
	AdapterArray<UInt32> characters;
	// Fewer bytes than the limit show that the file ended. A file of exactly 65536 bytes counts as
	// cut, because nothing tells whether more follows.
	if (ErrorMarker error = DecodeLanguageText(bytes.GetFirst(), read._value, read._value < LANGUAGE_FILE_LIMIT, characters))
		return {error, nullptr};
	return ExtractLanguageName(reinterpret_cast<const Utf32Char*>(characters._data), characters._count);
}

// Steps 3 and 4 of one folder entry: the language (one reference), null when
// the entry is no language.
Result<LanguageObject*> ReadLanguage(IoBrowseObject* iterator)
{
	using M = IoBrowseMethods;
	UrlObject* entry = CallObjectFunction<M::GetCurrentPathMethod>(iterator, ioBrowseInterfaceDeclaration, M::GET_CURRENT_PATH,
		static_cast<UrlObject*>(nullptr));
	if (!entry)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR), nullptr};
	LanguageObject* language = NewLanguage();
	if (!language)
	{
		ReleaseUrlRef(entry);
		return {OutOfMemory(), nullptr};
	}
	// The folder's own name serves as the language code and later leads back to its files in
	// ResourceFileUrl.
	language->_code = GetUrlName(entry);
	const Result<UrlObject*> file = AppendUrlName(entry, "language.txt");
	ReleaseUrlRef(entry);
	ErrorMarker error = file._error;
	Bool isLanguage = false;
	// A folder without a "language.txt" file is no error; it ends in a null language that
	// BrowseLanguages passes over.
	if (!error && Url(file._value).IoDetect() == IODETECT::FILE)
	{
		isLanguage = true;
		const Result<String*> name = ReadLanguageName(file._value);
		// An unreadable or empty name is an error, however, and ends the whole listing, not just
		// this entry.
		error = name._error;
		language->_name = name._value;
	}
	if (file._value)
		ReleaseUrlRef(file._value);
	// Releasing the half-built language also frees the code and name it already holds.
	if (error || !isLanguage)
	{
		ReleaseLanguage(language);
		return {error, nullptr};
	}
	return {nullptr, language};
}

// Appends the language (taking over its reference) and notes whether it is
// the wanted or the default one.
ErrorMarker AddLanguage(LanguageObject* language)
{
	if (!languages._list.Append(language))
	{
		ReleaseLanguage(language);
		return OutOfMemory();
	}
	// Both comparisons ignore case and are independent, so one language can become current and
	// default. Set counts its own reference; the caller's stays with the list. If two codes match,
	// the later one wins.
	if (SameLowerCase(language->_code, g_startupLanguage))
		languages._current.Set(language);
	if (SameLowerCase(language->_code, GetStringLiteral("en-us")))
		languages._default.Set(language);
	return nullptr;
}

ErrorMarker BrowseLanguages()
{
	const Result<UrlObject*> resources = GetFolderUrlByKind(FOLDERKIND::RESOURCE);
	if (resources._error)
		return resources._error;
	const Result<UrlObject*> folder = AppendUrlName(resources._value, "language");
	if (resources._value)
		ReleaseUrlRef(resources._value);
	if (folder._error)
		return folder._error;
	// Must come before the listing, because AddLanguage compares each code with this variable.
	if (!g_startupLanguage || stringInterfaceTable.GetLength(g_startupLanguage) == 0)
	{
		if (g_startupLanguage)
			ReleaseStringRef(g_startupLanguage);
		g_startupLanguage = GetSystemLanguage();
	}
	// With this flag a missing "language" folder is not reported as an error, so
	// InitializeStringResources can go on to the built-in language.
	const Result<IoBrowseObject*> listed = Url(folder._value).GetBrowseIterator(GETBROWSEITERATORFLAGS::NO_ERROR_ON_MISSING_DIRECTORY);
	if (folder._value)
		ReleaseUrlRef(folder._value);
	if (!listed._value)
		return listed._error ? listed._error : CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR);
	using M = IoBrowseMethods;
	IoBrowseObject* iterator = listed._value;
	ErrorMarker error = nullptr;
	while (!error && CallObjectFunction<M::HasEntryMethod>(iterator, ioBrowseInterfaceDeclaration, M::HAS_ENTRY, Bool(false)))
	{
		const Result<LanguageObject*> language = ReadLanguage(iterator);
		error = language._error;
		if (!error && language._value)
			error = AddLanguage(language._value);
		// Advances only after an entry went well; an error ends the loop. Languages added before
		// it stay in the list until FreeStringResources.
		if (!error)
			error = CallObjectFunction<M::GetNextMethod>(iterator, ioBrowseInterfaceDeclaration, M::GET_NEXT, PrivateGetNullReturnError(3));
	}
	ReleaseObjectRef(iterator);
	return error;
}

// Stands in when no language was found. It goes through AddLanguage like the others, where its
// code makes it the default, and the current one too if en-US is wanted.
ErrorMarker AddBuiltInLanguage()
{
	LanguageObject* language = NewLanguage();
	if (!language)
		return OutOfMemory();
	String* code = nullptr;
	String* name = nullptr;
	language->_code = String::FromCText(code, "en-US");
	language->_name = String::FromCText(name, "English");
	// Either text may have been made without the other; FreeLanguage tests both for null.
	if (!language->_code || !language->_name)
	{
		ReleaseLanguage(language);
		return OutOfMemory();
	}
	return AddLanguage(language);
}

// Registration -----------------------------------------------------------------------------

void FillTableOperations(DataTypeOperations& operations)
{
	CountObjectReferences<StringResourceObject, &FreeTable>(operations);
	RefuseComparisons(operations);
}

void FillLanguageOperations(DataTypeOperations& operations)
{
	CountObjectReferences<LanguageObject, &FreeLanguage>(operations);
	RefuseComparisons(operations);
}

void BuildTableType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &FillTableOperations);
}

void BuildLanguageType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &FillLanguageOperations);
}

constexpr UInt32 COUNTED_INTERFACE_FLAGS = 0x300000;

// Covers what the loading code calls: addresses, the text parser, files, and the decoder that
// DecodeLanguageText creates by this name.
constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.UrlInterface#1", "tarvo/url"},
	{true, "tarvo.IoTextParserInterface#1", "tarvo/textparser"},
	{true, "tarvo.FileUtilities#1", "tarvo/file_utilities"},
	{false, "tarvo.StreamConversions:utftext.dec", "tarvo/streamconversion"},
};
EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};

constinit StaticImplementation<StringResourceInterfaceTable, std::size(stringResourceInterfaceMethodHashes)> tableImpl{};
constinit StaticImplementation<LanguageInterfaceTable, std::size(languageInterfaceMethodHashes)> languageImpl{};
constinit StaticImplementation<ResourceTable, std::size(resourceMethodHashes)> resourceImpl{};
// This type and the next have constructors that may run during start-up of the unit. They stand
// before registered because static objects of a unit are initialized in the order of their
// definition, and registered hands out their addresses.
DataType tableType{Id("uninitialized")};
DataType languageType{Id("uninitialized")};
constinit DataType resourceType{};
constinit InitializationEntity stringResourcesInitialization{};

// Fills the slots of the three implementations first and then defines each one. The functions
// above work on the opaque objects, so a slot's function must fit the object type its interface
// stands for.
const bool registered = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT, true);
	StringResourceInterfaceTable& table = tableImpl._slots;
	table.Free = &FreeTable;
	table.Alloc = &AllocTable;
	table.GetString = &GetString;
	table.AddString = &AddString;
	table.GetAllStrings = &GetAllStrings;
	LanguageInterfaceTable& language = languageImpl._slots;
	language.Free = &FreeLanguage;
	language.Alloc = &AllocLanguage;
	language.GetResource = &GetResource;
	language.LoadResource = &LoadResource;
	language.GetName = &GetName;
	language.GetCode = &GetCode;
	ResourceTable& resource = resourceImpl._slots;
	resource.GetDefaultLanguage = &GetDefaultLanguage;
	resource.GetCurrentLanguage = &GetCurrentLanguage;
	resource.SetCurrentLanguage = &SetCurrentLanguage;
	resource.GetLanguages = &GetLanguages;
	resource.LoadStringResources = &LoadStringResources;
	resource.ParseResourceFile = &ParseResourceFile;
	DefineStaticImplementation(tableImpl,
		{"tarvo.StringResourceInterface#1", "tarvo.StringResourceInterface", "StringResourceImpl", COUNTED_INTERFACE_FLAGS, &BuildTableType,
			&tableType, nullptr, nullptr},
		stringResourceInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	DefineStaticImplementation(resourceImpl,
		{"tarvo.Resource#1", "tarvo.Resource", "ResourceImpl", 0, &BuildServiceInterfaceType, &resourceType, nullptr, nullptr}, resourceMethodHashes,
		&PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	DefineStaticImplementation(languageImpl,
		{"tarvo.LanguageInterface#1", "tarvo.LanguageInterface", "LanguageImpl", COUNTED_INTERFACE_FLAGS, &BuildLanguageType, &languageType,
			nullptr, nullptr},
		languageInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	// Pairs the start function with FreeStringResources, which gives up what the start created,
	// including a start that was postponed.
	DefineInitialization(&stringResourcesInitialization, TARVO_UNIT_PATH, &StartStringResources,
		&FreeStringResources, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

// The slots are filled by the initializer of registered, so this table is useful only once that
// has run.
const StringResourceInterfaceTable& GetStringResourceSlots()
{
	return tableImpl._slots;
}

const LanguageInterfaceTable& GetLanguageSlots()
{
	return languageImpl._slots;
}

const ResourceTable& GetResourceSlots()
{
	return resourceImpl._slots;
}

// Turns a resource name into a folder name in three ways. Text after the first marker is used as
// it is: "net.a.vx9.b.c" gives "b.c". Without a marker, the part after the last dot gets a suffix:
// "net.a.demo" gives "demo.module". A name without a dot stays unchanged. The result has no
// closing NUL.
Bool GetResourceFolderName(const Char* name, Int count, BaseArray<Char>& folder)
{
	folder.Free();
	const std::string_view text(name, size_t(count));
	constexpr std::string_view MARKER = ".vx9.";
	// In "net.a.vx9.b.c" the marker is found at 5 and is 5 long, so copying begins at 10 and takes
	// 13 - 10 = 3 characters.
	if (const size_t at = text.find(MARKER); at != std::string_view::npos)
		return folder.AppendCopies(name + at + MARKER.size(), count - Int(at + MARKER.size())) == nullptr;
	if (const size_t dot = text.rfind('.'); dot != std::string_view::npos)
		return folder.AppendCopies(name + dot + 1, count - Int(dot + 1)) == nullptr && folder.AppendCopies(".module", 7) == nullptr;
	return folder.AppendCopies(name, count) == nullptr;
}

// Takes the first line up to CR, LF or NUL and cuts spaces from its end only. For "English"
// followed by two spaces and a CR, the first loop stops at 9 and the second goes back to 7.
Result<String*> ExtractLanguageName(const Utf32Char* text, Int count)
{
	Int end = 0;
	while (end < count && text[end] != 13 && text[end] != 10 && text[end] != 0)
		++end;
	while (end > 0 && text[end - 1] == ' ')
		--end;
	// An empty first line is refused, and so is one holding nothing but spaces, since the trimming
	// takes it down to 0.
	if (end == 0 || end > MAX_NAME_LENGTH)
		return {IllegalState("Invalid language name"), nullptr};
	String* name = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	if (!name)
		return {OutOfMemory(), nullptr};
	AddReference(name);
	if (ErrorMarker error = stringInterfaceTable.SetUtf32Chars(name, text, end))
	{
		ReleaseStringRef(name);
		return {error, nullptr};
	}
	return {nullptr, name};
}

// The order matters: a list with at least one language comes first, then the default, then the
// current language, because each later step falls back on the one before.
ErrorMarker InitializeStringResources()
{
	if (ErrorMarker error = BrowseLanguages())
		return error;
	if (languages._list.GetCount() == 0)
		if (ErrorMarker error = AddBuiltInLanguage())
			return error;
	// Get returns a counted reference, so even this mere test has to release it.
	if (LanguageObject* fallback = languages._default.Get())
		ReleaseLanguage(fallback);
	else
		languages._default.Set(languages._list[0]);
	if (LanguageObject* current = languages._current.Get())
		ReleaseLanguage(current);
	else
	{
		// No installed language matched the wanted one, so the default also becomes the current
		// language.
		LanguageObject* fallback = languages._default.Get();
		languages._current.Set(fallback);
		ReleaseLanguage(fallback);
	}
	return nullptr;
}

// Gives up the references of the list, of the current and of the default language. A language that
// a caller still holds lives on until that reference is released.
void FreeStringResources()
{
	for (LanguageObject* language : languages._list)
		ReleaseLanguage(language);
	languages._list.Free();
	languages._current.Set(nullptr);
	languages._default.Set(nullptr);
}

} // namespace tarvo
