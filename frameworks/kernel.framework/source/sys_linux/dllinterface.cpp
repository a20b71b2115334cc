// DllImpl's slots as "tarvo.DllInterface#1" declares them: Urls and errors
// are the framework's objects; underneath lie the loader operations of dllImpl.
#include "sys_linux/dllinterface.h"

#include <cstring>

#include "implementation/objectmodel/dll.h"
#include "implementation/io/iofilehandler_impl.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/errorbase.h"
#include "tarvo/errorcreators.h"
#include "tarvo/mac_strings.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/stringrecord.h"

namespace tarvo
{

namespace
{

// The loader's error as an error object; I/O errors carry the Url.
ErrorMarker ToErrorObject(const KernelError& error, const SourceLocation* location, const UrlObject* url)
{
	if (error._kind == KERNELERROR::IO)
	{
		// This reference is ours and is given up once the error is made. A failed conversion does
		// not hide the I/O error: IoError then gets a null message.
		String* message = ConvertNSStringToString(error.GetText());
		const ErrorMarker made = IoError(location, url, message);
		if (message)
			ReleaseStringRef(message);
		return made;
	}
	// An empty text is passed as null.
	return xstring::CreateMessageError(GetKernelErrorClass(error._kind), location, error.GetText()[0] ? error.GetText() : nullptr);
}

ErrorMarker NotImplemented()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

void Free(DllObject* library)
{
	ReleaseDll(library);
}

Result<DllObject*> LoadDll(const UrlObject* url, Bool /*flag*/)
{
	// A null url is refused here too, with the same error as a wrong scheme.
	if (!url || !(url->_scheme == URLSCHEME_FILESYSTEM))
		return {IoError(TARVO_SOURCE_LOCATION, url, GetStringLiteral("Url is not URLSCHEME_FILESYSTEM.")), nullptr};
	const Result<String*> path = GetUrlSystemPath(url);
	if (path._error)
		return {path._error, nullptr};
	char* bytes = ConvertStringToCFString(path._value);
	// The path String is released before the check, so the out-of-memory return below has nothing
	// left to free.
	ReleaseStringRef(path._value);
	if (!bytes)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	ModuleUrl moduleUrl;
	// The outcome is kept so that bytes is freed on both paths before it is examined.
	const Bool fits = moduleUrl.SetPath(bytes, Int(strlen(bytes)));
	FreePlatformText(bytes);
	if (!fits)
		return {IoError(TARVO_SOURCE_LOCATION, url, GetStringLiteral("Could not load dll. Error code: path too long.")), nullptr};
	KernelError error;
	DllObject* library = LoadDllAt(moduleUrl, &error);
	if (!library)
		return {ToErrorObject(error, TARVO_SOURCE_LOCATION, url), nullptr};
	return {nullptr, library};
}

Result<Int> NotImplementedQuery()
{
	return {NotImplemented(), 0};
}

// Bridges two callback shapes: the slot's caller takes the context first and the library second,
// while dllImpl passes the library first and one data pointer last.
struct CallerContext
{
	Int (*_caller)(void*, DllObject*);
	void* _context;
};

Int GetLoadedDlls(Int (*caller)(void*, DllObject*), void* context)
{
	// This lives in the stack frame, so it serves only callbacks made before dllImpl.GetLoadedDlls
	// returns.
	CallerContext forward{caller, context};
	return dllImpl.GetLoadedDlls(
		[](DllObject* library, void* data) {
			auto* target = static_cast<CallerContext*>(data);
			return target->_caller(target->_context, library);
		},
		&forward);
}

ErrorMarker Unload(DllObject* library)
{
	KernelError error;
	return dllImpl.Unload(library, &error) ? nullptr : ToErrorObject(error, TARVO_SOURCE_LOCATION, nullptr);
}

Int GetNullHandle(void** handle)
{
	*handle = nullptr;
	return 0;
}

Result<void*> FindSymbol(const DllObject* library, const CString* name)
{
	KernelError error;
	// A null or empty name is looked up as the empty text, so dllImpl never receives a null name
	// from here.
	const char* text = name && name->_storedCount > 0 ? name->_text : "";
	void* address = dllImpl.FindSymbol(library, text, &error);
	// A null address is what marks failure; the error is then built without a Url, as in Unload.
	return address ? Result<void*>{nullptr, address} : Result<void*>{ToErrorObject(error, TARVO_SOURCE_LOCATION, nullptr), nullptr};
}

// A new reference to a file Url of the library's path; null (the empty Url) when none can be made.
UrlObject* GetUrl(const DllObject* library)
{
	return NewFileUrl(dllImpl.GetUrl(library)->_path);
}

} // namespace

UrlObject* NewFileUrl(const char* path)
{
	String* text = ConvertNSStringToString(path);
	UrlObject* url = AllocUrl(TARVO_SOURCE_LOCATION);
	if (url)
	{
		// Our reference is taken before the path is set, so that on failure StoreUrl can give it
		// up and leave url null for the return.
		AddReference(url);
		if (!text || SetUrlSystemPath(url, text))
			StoreUrl(&url, nullptr);
	}
	if (text)
		ReleaseStringRef(text);
	return url;
}

void FillDllInterfaceTable(DllInterfaceTable& table)
{
	table.Free = &Free;
	table.LoadDll = &LoadDll;
	table.NotImplementedQuery = &NotImplementedQuery;
	// Both slots share one function, so their errors carry the same source location and do not
	// tell which slot was called.
	table.NotImplementedOperationA = &NotImplemented;
	table.NotImplementedOperationB = &NotImplemented;
	table.GetLoadedDlls = &GetLoadedDlls;
	table.Unload = &Unload;
	table.GetNullHandle = &GetNullHandle;
	table.FindSymbol = &FindSymbol;
	// A lambda without captures converts to the plain function pointer that the slot holds.
	table.NoOperation = [](DllObject* library) { return dllImpl.NoOperation(library); };
	table.GetUrl = &GetUrl;
}

} // namespace tarvo
