#include "implementation/io/iofilehandler_impl.h"

#include "implementation/objectmodel/classimpl.h"
#include "implementation/io/iofilestreams.h"
#include "implementation/io/iohandler.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "implementation/usedentities.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/mac_strings.h"
#include "tarvo/stringfrontends.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

Bool Contains(const String* text, Utf32Char c)
{
	return FindLast(text, c) >= 0;
}

// What a handler leaves out: not supported here.
ErrorMarker SetSystemPathNotImplemented(UrlObject*, const String*)
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

Result<String*> GetSystemPathNotImplemented(const UrlObject*)
{
	return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED), nullptr};
}

ErrorMarker AppendNameByDefault(UrlObject* url, const String* name)
{
	if (Contains(name, '/'))
	{
		String* urlText = GetUrlText(url);
		String* message = TextBuilder().Add("'").Add(name).Add("' contains '/' as illegal character (adding to ").Add(urlText).Add(").").Take();
		const ErrorMarker error = IllegalArgumentError(TARVO_SOURCE_LOCATION, message);
		if (message)
			ReleaseStringRef(message);
		if (urlText)
			ReleaseStringRef(urlText);
		return error;
	}
	if (!(url->_scheme == URLSCHEME_FILESYSTEM) && !(url->_scheme == Id("ftp")) && Contains(name, '\\'))
		return IllegalArgumentError(TARVO_SOURCE_LOCATION, nullptr);
	const Bool emptyPath = LengthOf(url->_path) == 0;
	if (emptyPath && url->_scheme.IsEmpty())
		SetUrlScheme(url, URLSCHEME_RELATIVE);
	String* path = TextBuilder().Add(url->_path).Add(emptyPath ? "" : "/").Add(name).Take();
	if (!path)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	const ErrorMarker error = SetUrlPath(url, path);
	ReleaseStringRef(path);
	return error;
}

ErrorMarker RemoveNameByDefault(UrlObject* url)
{
	const Int length = LengthOf(url->_path);
	if (length == 0)
	{
		String* message = TextBuilder().Add("RemoveName: Nothing to remove from ").Add(url->_path).Add(".").Take();
		const ErrorMarker error = IllegalStateError(TARVO_SOURCE_LOCATION, message);
		if (message)
			ReleaseStringRef(message);
		return error;
	}
	const Int slash = FindLast(url->_path, '/');
	// A path that begins with its only slash keeps that slash, which SetPath then drops.
	const Int kept = slash < 0 ? 0 : (slash == 0 && length >= 2 ? 1 : slash);
	String* path = PartOf(url->_path, 0, kept);
	if (!path)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	const ErrorMarker error = SetUrlPath(url, path);
	ReleaseStringRef(path);
	return error;
}

ErrorMarker AppendRelativeByDefault(UrlObject* url, const UrlObject* relative)
{
	if (!(relative->_scheme == URLSCHEME_RELATIVE))
		return IllegalArgumentError(TARVO_SOURCE_LOCATION, nullptr);
	if (LengthOf(relative->_path) == 0)
		return nullptr;
	String* path = TextBuilder().Add(url->_path).Add(LengthOf(url->_path) == 0 ? "" : "/").Add(relative->_path).Take();
	if (!path)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	if (!(url->_scheme == URLSCHEME_FILESYSTEM) && !(url->_scheme == Id("ftp")))
		stringInterfaceTable.ReplaceChar(path, '\\', '/');
	const Int length = LengthOf(path);
	if (CharAt(path, length - 1) == '/')
	{
		String* cut = PartOf(path, 0, length - 1);
		ReleaseStringRef(path);
		if (!cut)
			return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
		path = cut;
	}
	const ErrorMarker error = SetUrlPath(url, path);
	ReleaseStringRef(path);
	return error;
}

ErrorMarker SetFileSystemPath(UrlObject* url, const String* path)
{
	StoreUrl(&url->_authority, nullptr);
	SetUrlScheme(url, URLSCHEME_FILESYSTEM);
	const Int length = LengthOf(path);
	if (length == 0)
		return IllegalArgumentError(TARVO_SOURCE_LOCATION, GetStringLiteral("Url path is empty."));
	Int start = 0;
	if (length >= 2 && CharAt(path, 0) == '/' && CharAt(path, 1) == '/')
		start = 2;
	if (start < length && CharAt(path, start) == '/')
		++start;
	else
	{
		SetUrlScheme(url, URLSCHEME_RELATIVE);
		if (length >= 2 && start + 1 < length && CharAt(path, start) == '.' && CharAt(path, start + 1) == '/')
			start += 2;
	}
	String* rest = PartOf(path, start, length - start);
	if (!rest)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	const ErrorMarker error = SetUrlPath(url, rest);
	ReleaseStringRef(rest);
	return error;
}

Result<String*> GetFileSystemPath(const UrlObject* url)
{
	const UrlObject* authority = url->_authority;
	if (authority && !authority->_scheme.IsEmpty() && !(authority->_scheme == URLSCHEME_AUTHORITY))
		return {IoError(TARVO_SOURCE_LOCATION, url, GetStringLiteral("GetSystemPath does not support an authority for this Url.")), nullptr};
	String* path = TextBuilder().Add("/").Add(url->_path).Take();
	if (!path)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	return {nullptr, path};
}

constexpr UrlSchemeHandler FILE_HANDLER{&SetFileSystemPath, &GetFileSystemPath, &AppendNameByDefault, &RemoveNameByDefault,
	&AppendRelativeByDefault};
constexpr UrlSchemeHandler NAMING_HANDLER{&SetSystemPathNotImplemented, &GetSystemPathNotImplemented, &AppendNameByDefault, &RemoveNameByDefault,
	&AppendRelativeByDefault};

// The "file" handler object: the file naming rules and file connections.

ErrorMarker HandlerSetSystemPath(void*, UrlObject* url, const String* path)
{
	return SetFileSystemPath(url, path);
}

Result<String*> HandlerGetSystemPath(void*, const UrlObject* url)
{
	return GetFileSystemPath(url);
}

ErrorMarker HandlerRemoveUrl(void*, UrlObject* url)
{
	return RemoveNameByDefault(url);
}

Result<void*> HandlerOpenConnection(void*, const UrlObject* url)
{
	return OpenFileConnection(url);
}

constexpr const char* FILE_HANDLER_CLASS_ID = "tarvo.IoHandlerObjectFileClass";

// The two AppendUrl slots stay the base class's.
const MethodSlot fileHandlerMethods[] = {
	AsMethodSlot(&HandlerSetSystemPath), AsMethodSlot(&HandlerGetSystemPath), nullptr, nullptr, AsMethodSlot(&HandlerRemoveUrl), AsMethodSlot(&HandlerOpenConnection)};
const ComponentMethods fileHandlerBlocks[] = {{&ioHandlerInterfaceDeclaration, fileHandlerMethods, Int(std::size(fileHandlerMethods))}};
const ObjectInterfaceDeclaration* const handlerInterfaces[] = {&ioHandlerInterfaceDeclaration};

constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.ExtensionPointInterface#1", "tarvo/extensionbase"},
	{false, "tarvo.ParametricTypes:StrongReference", "tarvo/parametric_type"},
	{false, IO_HANDLER_BASE_CLASS_ID, "tarvo/iohandler"},
	{false, "tarvo.IoConnectionFileClass", "tarvo/ioconnection"},
};

constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
ComponentDefinition fileHandlerComponent{};
ClassDefinition fileHandlerClass{};
ObjectDeclaration baseHandlerDeclaration{};
IoHandlerEntry fileEntry{};

const bool defined = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	DefineKernelComponent(fileHandlerComponent, FILE_HANDLER_CLASS_ID, &PRIVATE_TARVO_UNIT, {}, 0, 1, handlerInterfaces, fileHandlerBlocks);
	RegisterModuleDeclarationByName(&baseHandlerDeclaration, EntityBase::KIND::OBJECT, IO_HANDLER_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineClass(fileHandlerClass, FILE_HANDLER_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::SINGLETON, &fileHandlerComponent, &baseHandlerDeclaration);
	DefineIoHandlerEntry(fileEntry, "file", FILE_HANDLER_CLASS_ID, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

const UrlSchemeHandler defaultNamingOperations = NAMING_HANDLER;

const UrlSchemeHandler* FindUrlSchemeHandler(const Id& scheme)
{
	if (scheme == URLSCHEME_FILESYSTEM)
		return &FILE_HANDLER;
	if (scheme == URLSCHEME_RELATIVE || scheme == URLSCHEME_AUTHORITY)
		return &NAMING_HANDLER;
	return nullptr;
}

} // namespace tarvo
