/*
 * Implements the handler behind "file" Urls: it turns system paths into Urls and back, and opens
 * file connections. SetFileSystemPath strips the leading slashes from a path and GetFileSystemPath
 * puts one back. FileSystemPathText builds the same text directly as bytes, but only after
 * checking that the handler registered for the Url's scheme really answers with GetFileSystemPath;
 * that check keeps its last "file" answer per thread. A static initializer at the end registers
 * the component, its class and the "file" entry when the module's statics are set up.
 */
#include "implementation/io/iofilehandler_impl.h"

#include <cstring>

#include "implementation/objectmodel/classimpl.h"
#include "implementation/io/iofilestreams.h"
#include "implementation/io/iohandler.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "implementation/usedentities.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/iohandler.h"
#include "tarvo/mac_strings.h"
#include "tarvo/mac_url.h"
#include "tarvo/objectbase.h"
#include "tarvo/registrylookup.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/stringrecord.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

// The scheme follows the first character: "//tmp/a" gives "file" with path "tmp/a", "./a/b" gives
// "relative" with "a/b", and "../a" stays whole. The authority and scheme are already replaced
// when an empty path is refused, so a failed call does not leave the Url as it was.
ErrorMarker SetFileSystemPath(void*, UrlObject* url, const String* path)
{
	StoreUrl(&url->_authority, nullptr);
	SetUrlScheme(url, URLSCHEME_FILESYSTEM);
	const Int length = LengthOf(path);
	if (length == 0)
		return IllegalArgumentError(TARVO_SOURCE_LOCATION, GetStringLiteral("Url path is empty."));
	Int start = 0;
	// Any number of leading slashes names the root, as the system reads it.
	if (CharAt(path, 0) == '/')
	{
		while (start < length && CharAt(path, start) == '/')
			++start;
	}
	else
	{
		SetUrlScheme(url, URLSCHEME_RELATIVE);
		if (length >= 2 && CharAt(path, 0) == '.' && CharAt(path, 1) == '/')
			start = 2;
	}
	String* rest = PartOf(path, start, length - start);
	if (!rest)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	// The error is held so that the part is released on success and failure alike.
	const ErrorMarker error = SetUrlPath(url, rest);
	ReleaseStringRef(rest);
	return error;
}

namespace
{

// Only a Url without authority, or with the "authority" one, has a system path.
Bool HasSystemPath(const UrlObject* url)
{
	const UrlObject* authority = url->_authority;
	return !authority || authority->_scheme.IsEmpty() || authority->_scheme == URLSCHEME_AUTHORITY;
}

// Compares the function in the handler's own method table, so a handler that puts another function
// in this slot is not bypassed by the shortcut in FileSystemPathText. No handler or no such
// interface counts as no.
Bool AnswersWithFileSystemPath(IoHandlerObject* handler)
{
	const UInt8* block = handler ? FindInterfaceBlock(handler, ioHandlerInterfaceDeclaration) : nullptr;
	// The interface block starts with one UInt; the method entries follow it.
	return block && reinterpret_cast<const MethodEntry*>(block + sizeof(UInt))[IoHandlerMethods::GET_SYSTEM_PATH]._function ==
						AsMethodSlot(&GetFileSystemPath);
}

// The answer for "file" found last on this thread, with what the handler was
// found by: the registry's changes and the handler reference type (null: none
// kept). A handler in the registry stays until a change.
struct FileSchemeAnswer
{
	UInt _changes;
	const DataType* _type;
	Bool _answers;
};

// One per thread, so it needs no lock; zeroed at first, and the null type forces a search.
thread_local FileSchemeAnswer fileSchemeAnswer{};

// Whether the scheme's handler answers system paths with GetFileSystemPath.
Bool FileHandlerAnswers(const UrlObject* url)
{
	if (url->_scheme != URLSCHEME_FILESYSTEM)
		return AnswersWithFileSystemPath(FindSchemeHandler(url->_scheme));
	// Read before the search: should the registry change meanwhile, the kept count is the older
	// one and the next call searches again.
	const UInt changes = GetExtensionRegistryChanges();
	FileSchemeAnswer& known = fileSchemeAnswer;
	if (known._type && known._changes == changes && known._type == GetDeclaredType(ioHandlerReferenceType))
		return known._answers;
	IoHandlerObject* handler = FindSchemeHandler(URLSCHEME_FILESYSTEM);
	// The search read the type only when it found a handler.
	known = {changes, handler ? GetDeclaredType(ioHandlerReferenceType) : nullptr, AnswersWithFileSystemPath(handler)};
	return known._answers;
}

} // namespace

Result<String*> GetFileSystemPath(void*, const UrlObject* url)
{
	if (!HasSystemPath(url))
		return {IoError(TARVO_SOURCE_LOCATION, url, GetStringLiteral("GetSystemPath does not support an authority for this Url.")), nullptr};
	String* path = TextBuilder().Add("/").Add(url->_path).Take();
	if (!path)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	return {nullptr, path};
}

Result<char*> FileSystemPathText(const UrlObject* url, char* inlineText, Int inlineSize)
{
	const String* path = url ? url->_path : nullptr;
	// The null test must come first, as the later ones read the Url; the handler lookup comes
	// last, so it is skipped when a cheaper test already decides.
	if (!url || (path && path->_kind != STRINGKIND::ASCII) || !HasSystemPath(url) || !FileHandlerAnswers(url))
		return SystemPathText(url);
	const Int length = path ? path->_byteCount : 0;
	// A NUL inside the path would end the C string early.
	if (length > 0 && memchr(path->_text, 0, size_t(length)))
		return SystemPathText(url);
	// Two bytes more than the path, for the slash and the closing NUL: with 2048 inline bytes a
	// path of 2046 still fits, one of 2047 gets its own block.
	char* text = length + 2 <= inlineSize ? inlineText : static_cast<char*>(systemMethodTable.Alloc(length + 2, TARVO_SOURCE_LOCATION));
	if (!text)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	text[0] = '/';
	if (length > 0)
		memcpy(text + 1, path->_text, size_t(length));
	text[length + 1] = 0;
	return {nullptr, text};
}

namespace
{

Result<void*> HandlerOpenConnection(void*, const UrlObject* url)
{
	return OpenFileConnection(url);
}

constexpr const char* FILE_HANDLER_CLASS_ID = "tarvo.IoHandlerObjectFileClass";

// The naming stays the base class's.
const MethodSlot fileHandlerMethods[] = {
	AsMethodSlot(&SetFileSystemPath), AsMethodSlot(&GetFileSystemPath), nullptr, nullptr, nullptr, AsMethodSlot(&HandlerOpenConnection)};
// The slots are matched by position, so GetFileSystemPath must stay at the GET_SYSTEM_PATH index
// that AnswersWithFileSystemPath reads.
const ComponentMethods fileHandlerBlocks[] = {{&ioHandlerInterfaceDeclaration, fileHandlerMethods, Int(std::size(fileHandlerMethods))}};
const ObjectInterfaceDeclaration* const handlerInterfaces[] = {&ioHandlerInterfaceDeclaration};

constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.ExtensionPointInterface#1", "tarvo/extensionbase"},
	{false, "tarvo.ParametricTypes:StrongReference", "tarvo/parametric_type"},
	{false, IO_HANDLER_BASE_CLASS_ID, "tarvo/iohandler"},
	{false, "tarvo.IoConnectionFileClass", "tarvo/ioconnection"},
};

// Sized from USED_ENTITIES, so the references stay paired with their entries when one is added.
constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
ComponentDefinition fileHandlerComponent{};
ClassDefinition fileHandlerClass{};
ObjectDeclaration baseHandlerDeclaration{};
IoHandlerEntry fileEntry{};

// The value is unused; initializing it runs the registrations. It has to stay below the objects it
// fills, since statics of one file are initialized in order.
const bool defined = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	DefineKernelComponent(fileHandlerComponent, FILE_HANDLER_CLASS_ID, &PRIVATE_TARVO_UNIT, {}, 0, 1, handlerInterfaces, fileHandlerBlocks);
	RegisterModuleDeclarationByName(&baseHandlerDeclaration, EntityBase::KIND::OBJECT, IO_HANDLER_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineClass(fileHandlerClass, FILE_HANDLER_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::SINGLETON, &fileHandlerComponent, &baseHandlerDeclaration);
	DefineIoHandlerEntry(fileEntry, "file", FILE_HANDLER_CLASS_ID, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
