// File-format detection ("tarvo.FileFormatDetectionInterface#1",
// FileFormatDetectionImpl), the class every file format is made from
// ("tarvo.FileFormatBaseClass"), and the formats "file" and "browsable" with
// their handlers "genericFile" and "browsable".
#include "implementation/documents/fileformat_detection.h"

#include <algorithm>
#include <iterator>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/documents/fileformatclasses.h"
#include "implementation/io/url_impl.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "implementation/staticimplementation.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/countedblock.h"
#include "tarvo/datadictionary.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/errorlocation.h"
#include "tarvo/iobrowse.h"
#include "tarvo/parametrictype.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/url.h"
#include "tarvo/urlref.h"
#include "tarvo/valuekind.h"

// Finds the file-format handlers that fit a Url, and defines the base class of formats and two
// generic formats with their handlers. Detect opens the content through an in-memory cache Url and
// passes the stream to RunFileFormatHandlers. That walks the registered handlers by falling
// priority, skips those of unwanted types, rewinds the shared stream and asks each handler's
// format, remembering the answers. A callback may then let a recognised handler in, end the search
// with it, or refuse it with an error. An error from opening the content, or an ordinary one from
// the callback, is held back and reported only when no handler was found.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

ErrorMarker OutOfMemory(const SourceLocation* location)
{
	return CreateErrorAtLocation(location, ERRORKIND::OUT_OF_MEMORY);
}

// The base class ----------------------------------------------------------------------

ComponentDefinition baseComponent{};
ClassDefinition baseClass{};
ObjectDeclaration baseSuperclass{};

Bool IsCommonSuffixesKey(const ConstDataPtr& key)
{
	const DataType* keyType = GetDeclaredType(internedIdDataType);
	// The type is checked before the cast, because the value may be read as an InternedId only
	// then. Interned ids are compared by entry address, not by text.
	return keyType && key._type == keyType && key._value && static_cast<const InternedId*>(key._value)->_entry == fileFormatCommonSuffixesKey._entry;
}

// Other keys go to the superclass, which refuses them.
Result<Data>& GetData(void* self, Result<Data>& out, const ConstDataPtr& key)
{
	if (!IsCommonSuffixesKey(key))
	{
		// The method receives the address of its component in the object, and the first pointer
		// stored there leads back to the object.
		void* object = *static_cast<void**>(self);
		// The inherited function expects its own component's address, so the offset from the
		// method entry is added to the object before the call.
		if (const MethodEntry* inherited = InheritedMethod(object, baseComponent, dataDictionaryObjectInterfaceDeclaration,
				DataDictionaryObjectMethods::GET_DATA))
			return reinterpret_cast<DataDictionaryObjectMethods::GetDataMethod>(inherited->_function)(static_cast<char*>(object) + inherited->_offset,
				out, key);
		// With no inherited method the old content of out is dropped, so that no stale value
		// accompanies the error.
		out._value.Reset();
		out._error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
		return out;
	}
	const DataType* stringType = GetStringValueType();
	const DataType* blockType = stringType ? GetBlockType(stringType) : nullptr;
	// The default answer is an empty block of strings, so a format that names no common suffixes
	// gives an empty list instead of an error.
	const ValueBlock none{nullptr, 0};
	out._error = blockType ? out._value.Set(blockType, &none) : PrivateGetNullReturnError(0);
	return out;
}

// A format class overrides it.
Result<Bool> DetectNothing(void*, const UrlObject*, InputStreamInterface*)
{
	return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED), false};
}

// Only the second slot, GetData, is filled; the null slots supply no method of this class.
const MethodSlot baseDictionaryMethods[] = {nullptr, AsMethodSlot(&GetData), nullptr, nullptr, nullptr, nullptr};
const MethodSlot baseFormatMethods[] = {AsMethodSlot(&DetectNothing)};
const ComponentMethods baseBlocks[] = {
	{&dataDictionaryObjectInterfaceDeclaration, baseDictionaryMethods, Int(std::size(baseDictionaryMethods))},
	{&fileFormatInterfaceDeclaration, baseFormatMethods, Int(std::size(baseFormatMethods))},
};
const ObjectInterfaceDeclaration* const baseInterfaces[] = {&dataDictionaryObjectInterfaceDeclaration, &fileFormatInterfaceDeclaration};

// The formats "file" and "browsable" and their handlers --------------------------------

// Content that can be opened as a stream; nothing is read.
Result<Bool> DetectFile(void*, const UrlObject*, InputStreamInterface* stream)
{
	// Content that could not be opened gives a plain no, not an error.
	return {nullptr, stream != nullptr};
}

// A Url that gives a browse iterator; the iterator is dropped at once.
Result<Bool> DetectBrowsable(void*, const UrlObject* url, InputStreamInterface*)
{
	// Making the iterator is the whole test. A failure counts as "not browsable" and its error is
	// not passed on.
	const Result<IoBrowseObject*> iterator = Url(const_cast<UrlObject*>(url)).GetBrowseIterator(GETBROWSEITERATORFLAGS::NONE);
	if (iterator._error || !iterator._value)
		return {nullptr, false};
	ReleaseObjectRef(iterator._value);
	return {nullptr, true};
}

void* GetFileFormat(void*)
{
	// The caller receives a reference of its own; RunFileFormatHandlers releases it once it holds
	// another.
	return NewFileFormatReference(fileFileFormat);
}

void* GetBrowsableFormat(void*)
{
	return NewFileFormatReference(browsableFileFormat);
}

Result<const DataType*> GetInputStreamType(void*)
{
	// This is the type that IsWanted compares with the types the caller asked for.
	return StrongReferenceTypeOf(inputStreamInterfaceDeclaration);
}

Result<const DataType*> GetBrowseIteratorType(void*)
{
	return StrongReferenceTypeOf(ioBrowseInterfaceDeclaration);
}

Result<void*> CreateInputStream(void*, const UrlObject* url)
{
	const Result<InputStreamInterface*> opened = Url(const_cast<UrlObject*>(url)).OpenInputStream(OPENSTREAMFLAGS::NONE);
	// The stream is passed on with its reference, so releasing it is up to the caller.
	return {opened._error, opened._value};
}

Result<void*> CreateBrowseIterator(void*, const UrlObject* url)
{
	const Result<IoBrowseObject*> iterator = Url(const_cast<UrlObject*>(url)).GetBrowseIterator(GETBROWSEITERATORFLAGS::NONE);
	return {iterator._error, iterator._value};
}

Int32 GetGenericPriority(void*)
{
	// Both handlers defined here share this priority, so between them the order of the registry
	// decides.
	return GENERIC_HANDLER_PRIORITY;
}

FileFormatClass fileFormat{};
FileFormatClass browsableFormat{};
FileFormatClass browsableHandler{};
FileFormatClass genericFileHandler{};

// The detection -----------------------------------------------------------------------

void ReleaseObject(void* object)
{
	ReleaseObjectRef(object);
}

void ReleaseError(ErrorInterface* error)
{
	ReleaseObjectRef(error);
}

using ObjectRef = CountedReference<void, &ReleaseObject>;
// An error kept across later calls, which hand other errors to the thread.
using KeptError = CountedReference<ErrorInterface, &ReleaseError>;

ErrorMarker HandOver(const KeptError& kept)
{
	// The callers keep the error in a local that ends with their return, so the marker they return
	// refers to a handed-over copy.
	ErrorInterface* error = kept.Get();
	return HandOverErrorCopy(&error);
}

struct Candidate
{
	// Read once while collecting, so that sorting makes no calls into the handlers.
	Int32 _priority;
	FileFormatHandler _handler;
};

// What a format answered in this detection; the reference keeps its identity.
struct Answer
{
	ObjectRef _format;
	Bool _recognised;
};

const DataType* HandlerValueType()
{
	return StrongReferenceTypeOf(fileFormatHandlerInterfaceDeclaration)._value;
}

// Every handler of the registry with its priority, highest first; equal
// priorities keep the registry's order, however many there are.
ErrorMarker CollectCandidates(BaseArray<Candidate>& candidates)
{
	ExtensionPoint* point = FindExtensionPoint(Id(FILE_FORMAT_HANDLERS));
	ExtensionIterator* iterator = point ? CreateIterator(point) : nullptr;
	// A missing registry or iterator is not an error; the detection then simply has no candidates.
	if (!iterator)
		return nullptr;
	const DataType* valueType = HandlerValueType();
	ErrorMarker error = nullptr;
	for (; !error && HasValue(iterator); MoveToNext(iterator))
	{
		const Data* value = GetCurrent(iterator);
		// Entries that hold no value of the handler reference type, or a null reference, are
		// skipped.
		auto* const* handler = static_cast<FileFormatHandlerObject* const*>(value ? value->GetTypedPtr(valueType) : nullptr);
		if (!handler || !*handler)
			continue;
		// The result of this method serves as the priority, whatever its name suggests.
		const Int32 priority = CallObjectFunction<FileFormatHandlerMethods::GetDependendsMethod, Int32>(*handler,
			fileFormatHandlerInterfaceDeclaration, FileFormatHandlerMethods::GET_DEPENDENDS, 0);
		if (!candidates.Append(Candidate{priority, FileFormatHandler(*handler)}))
			error = OutOfMemory(TARVO_SOURCE_LOCATION);
	}
	// An append failure ends the loop instead of returning from it, so the iterator is freed on
	// that path too.
	FreeIterator(iterator);
	// Priorities 5, 9, 5 become 9, 5, 5, with the two fives in the order they were met; a sort
	// that is not stable could swap them.
	if (!error)
		std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a._priority > b._priority; });
	return error;
}

// An entry of types matches the handler's type as a Data value is read as a
// type: the same type, the generic Data type, or two references to the same
// or similar types. A null type matches only a null entry.
Bool TypeMatches(const DataType* entry, const DataType* type)
{
	if (!entry || !type)
		return entry == type;
	return entry == type || entry->Has(VALUEKIND::DATA) || IndirectElementTypesMatch(entry, type);
}

Bool IsWanted(FileFormatHandlerObject* handler, const ValueBlock& types)
{
	// An empty list of types sets no restriction.
	if (types._count <= 0)
		return true;
	const Result<const DataType*> type = CallObjectFunction<FileFormatHandlerMethods::GetHandlerTypeMethod, Result<const DataType*>>(handler,
		fileFormatHandlerInterfaceDeclaration, FileFormatHandlerMethods::GET_HANDLER_TYPE, Result<const DataType*>{PrivateGetNullReturnError(0), nullptr});
	// A handler that cannot tell its type is passed over when types were asked for, without
	// failing the detection.
	if (type._error)
		return false;
	const auto* entries = static_cast<const DataType* const*>(types._first);
	return std::any_of(entries, entries + types._count, [&](const DataType* entry) { return TypeMatches(entry, type._value); });
}

// Puts the stream back to its start; false when it stands elsewhere and
// cannot seek.
Result<Bool> Rewind(InputStreamInterface* stream)
{
	const Result<Int> position = stream->GetPosition();
	if (position._error)
		return {position._error, false};
	// A stream still at its start needs no seek, so one that cannot seek remains usable until a
	// format reads from it.
	if (position._value == 0)
		return {nullptr, true};
	if (!stream->SeekSupported())
		return {nullptr, false};
	// The value is true even when the seek fails, so callers have to look at the error first.
	return {stream->Seek(0), true};
}

// The format's answer, asked once per detection; a failing Detect is no.
Result<Bool> AskFormat(BaseArray<Answer>& answers, void* format, const UrlObject* url, InputStreamInterface* stream)
{
	// Several handlers may share one format, which is found again by its address. The reference
	// held in Answer keeps that address from being reused by another format during the run.
	for (const Answer& answer : answers)
		if (answer._format.Get() == format)
			return {nullptr, answer._recognised};
	const Result<Bool> detected = CallObjectFunction<FileFormatMethods::DetectMethod, Result<Bool>>(format, fileFormatInterfaceDeclaration,
		FileFormatMethods::DETECT, Result<Bool>{PrivateGetNullReturnError(0), false}, url, stream);
	const Bool recognised = !detected._error && detected._value;
	// Negative and failed answers are recorded as well, so such a format is not asked again for
	// its next handler.
	if (!answers.Append(Answer{ObjectRef(format), recognised}))
		return {OutOfMemory(TARVO_SOURCE_LOCATION), false};
	return {nullptr, recognised};
}

// The callback's error object. A marker that holds none still reports a
// failure, which an error of our own then stands for.
ErrorInterface* CallbackErrorOf(ErrorMarker error)
{
	// A null object would leave the kept error empty, and a run without results would then look
	// like a success.
	if (*error)
		return *error;
	return *MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "The detection callback failed without an error object.", {});
}

} // namespace

ErrorMarker RunFileFormatHandlers(const UrlObject* url, InputStreamInterface* stream, const ValueBlock& types, const DelegateBase* callback,
	FileFormatHandlerArray& found)
{
	BaseArray<Candidate> candidates;
	if (ErrorMarker error = CollectCandidates(candidates))
		return error;
	BaseArray<Answer> answers;
	// Holds the first ordinary callback error. It is returned only if found stays empty.
	KeptError refused;
	for (const Candidate& candidate : candidates)
	{
		FileFormatHandlerObject* handler = candidate._handler.Get();
		// Tested before the format is made, so unwanted handlers cost neither a format object nor
		// a detection.
		if (!IsWanted(handler, types))
			continue;
		void* made = CallObjectFunction<FileFormatHandlerMethods::GetFileFormatMethod, void*>(handler, fileFormatHandlerInterfaceDeclaration,
			FileFormatHandlerMethods::GET_FILE_FORMAT, nullptr);
		if (!made)
			return OutOfMemory(TARVO_SOURCE_LOCATION);
		// The holder takes its own reference, and the one that came with the call is then given
		// up, so each way out of the loop body leaves the count balanced.
		const ObjectRef held(made);
		ReleaseObjectRef(made);
		// Without a stream the formats are still asked, since one may decide by the Url alone, as
		// DetectBrowsable does.
		if (stream)
		{
			const Result<Bool> rewound = Rewind(stream);
			if (rewound._error)
				return rewound._error;
			// A later format would start reading in the middle of the content, so the search ends
			// here. Handlers found so far are kept, and this is no error.
			if (!rewound._value)
				break;
		}
		const Result<Bool> recognised = AskFormat(answers, made, url, stream);
		if (recognised._error)
			return recognised._error;
		if (!recognised._value)
			continue;
		// Without a callback this stays false, so every wanted and recognised handler is
		// collected.
		Result<Bool> taken{nullptr, false};
		if (FileFormatDetectionCallback::IsSet(callback))
			taken = FileFormatDetectionCallback::Call(*callback, url, handler);
		if (taken._error)
		{
			ErrorInterface* error = CallbackErrorOf(taken._error);
			// Cancellation ends the detection at once, even when handlers were already found;
			// other callback errors only drop the current handler.
			if (FindInterfaceBlock(error, threadCancelledErrorInterfaceDeclaration))
				return taken._error;
			if (!refused)
				refused = KeptError(error);
			continue;
		}
		// The handler is added whether the callback answered true or false; true only ends the
		// search after it. Say A, B and C are recognised and the callback fails for A, answers
		// false for B and true for C: found holds B and C, and the error for A is dropped.
		if (!found.Append(candidate._handler))
			return OutOfMemory(TARVO_SOURCE_LOCATION);
		if (taken._value)
			break;
	}
	return found.GetCount() > 0 || !refused ? nullptr : HandOver(refused);
}

namespace
{

// A "cache" Url over the Url that keeps the content in memory.
Result<Url> MakeCacheUrl(const UrlObject* url)
{
	UrlObject* made = urlInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	if (!made)
		return {OutOfMemory(TARVO_SOURCE_LOCATION), Url()};
	// A new record holds no reference yet: the Url takes the first.
	Url cache(made);
	if (ErrorMarker error = urlInterfaceTable.SetScheme(made, URLSCHEME_CACHE))
		return {error, Url()};
	// The caller's Url becomes the authority of the cache Url, which is how the cache knows its
	// content.
	if (ErrorMarker error = urlInterfaceTable.SetAuthorityUrl(made, url))
		return {error, Url()};
	// The options of the new Url must be made writable before the key can be set.
	DataDictionaryRecord* options = MakeDataDictionaryWritable(&made->_data, false);
	if (!options)
		return {OutOfMemory(TARVO_SOURCE_LOCATION), Url()};
	const Bool yes = true;
	if (ErrorMarker error = DataDictionary::SetBool(options, urlCacheInRamKey, &yes))
		return {error, Url()};
	return {nullptr, static_cast<Url&&>(cache)};
}

Result<FileFormatHandlerArray> Detect(const UrlObject* url, const ValueBlock& types, const DelegateBase* callback)
{
	Result<FileFormatHandlerArray> result{nullptr, {}};
	const Result<Url> cache = MakeCacheUrl(url);
	if (cache._error)
	{
		result._error = cache._error;
		return result;
	}
	const Result<InputStreamInterface*> opened = cache._value.OpenInputStream(OPENSTREAMFLAGS::NONE);
	// The open error is kept, not returned: a Url that cannot be opened as a stream may still be
	// browsable.
	const KeptError openError(opened._error ? *opened._error : nullptr);
	const ObjectRef stream(opened._error ? nullptr : opened._value);
	// The holder above has its own reference by now, so the one from opening is released.
	if (opened._value && !opened._error)
		ReleaseObjectRef(opened._value);
	// Formats and callback get the caller's Url, not the cache Url; only the stream comes from the
	// cache.
	result._error = RunFileFormatHandlers(url, static_cast<InputStreamInterface*>(stream.Get()), types, callback, result._value);
	// If opening fails but the browsable format answers yes, the handler is returned and the open
	// error dropped. If the content opens and nothing recognises it, the result is an empty array
	// without an error.
	if (!result._error && result._value.GetCount() == 0 && openError)
		result._error = HandOver(openError);
	return result;
}

constinit StaticImplementation<FileFormatDetectionInterfaceTable, 1> detectionImplementation{};
constinit DataType detectionType{};

const bool defined = [] {
	// The slot is filled before the table is defined under its interface name.
	detectionImplementation._slots.Detect = &Detect;
	DefineStaticImplementation(detectionImplementation,
		{"tarvo.FileFormatDetectionInterface#1", "tarvo.FileFormatDetectionInterface", "FileFormatDetectionImpl", 0, &BuildServiceInterfaceType,
			&detectionType, nullptr, nullptr},
		fileFormatDetectionInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	// The base component has no data of its own: size 0, alignment 1 and no steps.
	DefineKernelComponent(baseComponent, FILE_FORMAT_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, {}, 0, 1, baseInterfaces, baseBlocks,
		Int(std::size(baseBlocks)), Int(std::size(baseInterfaces)));
	// The superclass is only declared here, by its id, and DefineClass then refers to that
	// declaration.
	RegisterModuleDeclarationByName(&baseSuperclass, EntityBase::KIND::OBJECT, DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineClass(baseClass, FILE_FORMAT_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &baseComponent, &baseSuperclass);
	DefineFileFormatClass(fileFormat, "net.tarvo.fileformat.file.FileFormatFileImpl", &DetectFile, "file", &PRIVATE_TARVO_UNIT);
	DefineFileFormatClass(browsableFormat, "net.tarvo.fileformat.browsable.FileFormatBrowsableImpl", &DetectBrowsable, "browsable",
		&PRIVATE_TARVO_UNIT);
	// Each handler is tied to its format by the getter passed here, which makes the reference that
	// the detection asks.
	DefineFileFormatHandlerClass(browsableHandler, "net.tarvo.fileformathandler.browsable.FileFormatHandlerBrowsableImpl", &GetBrowsableFormat,
		&GetBrowseIteratorType, &CreateBrowseIterator, &GetGenericPriority, "browsable", &PRIVATE_TARVO_UNIT);
	DefineFileFormatHandlerClass(genericFileHandler, "net.tarvo.fileformathandler.genericfile.FileFormatHandlerGenericFileImpl", &GetFileFormat,
		&GetInputStreamType, &CreateInputStream, &GetGenericPriority, "genericFile", &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
