// Arbitrary bytes as a Url text: decoded as UTF-8 (invalid input is skipped),
// parsed with and without the system-path fallback (built with or without the
// handlers of "file", "relative" and "authority"); every Url that parses is
// printed and its text parsed again, and a password given to a Url with a
// host never shows in its text.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "implementation/dictionaries/datadictionaryrecord.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "implementation/strings/unicodetables.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/baseref.h"
#include "tarvo/corebindings.h"
#include "tarvo/errorcreators.h"
#include "tarvo/stringrecord.h"
#include "tarvo/testkit/testerrors.h"
#include "tarvo/testkit/testobjectmodel.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "tarvo/urlref.h"
#include "urloptiontypes.h"
#ifdef TARVO_URL_FUZZ_WITH_HANDLERS
#include "schemehandlers.h"
#endif

using namespace tarvo;

namespace
{

// Blocks, classes and errors come from the test kit: there is no host here.
// They stay to the end: the String layer's caches free their blocks at exit.
testkit::TestSystemMethodTable& allocator = *new testkit::TestSystemMethodTable;
testkit::TestClassInterface& classes = *new testkit::TestClassInterface;
testkit::TestErrorHandOver& handOver = *new testkit::TestErrorHandOver;

// What the options need: the dictionaries, the String and InternedId types
// and the three keys the Url itself uses.
DataType stringType{Id("tarvo.StringInterface#1")};
void* internedIdType = nullptr;
const Id keyIds[] = {Id("tarvo.urlflags.username"), Id("tarvo.urlflags.userpassword"), Id("tarvo.urlflags.query")};

Bool StartOptions()
{
	FillDataDictionaryTable(dataDictionaryInterfaceTable);
	if (!tarvo::testing::BindStringInterfaceType(stringType))
		return false;
	internedIdType = const_cast<DataType*>(tarvo::testing::FindBuiltinType("tarvo.InternedId"));
	internedIdDataType._value = &internedIdType;
	urlUserNameKey._entry = &keyIds[0];
	urlUserPasswordKey._entry = &keyIds[1];
	urlQueryKey._entry = &keyIds[2];
	return internedIdType && StartNotFoundError();
}

#ifdef TARVO_URL_FUZZ_WITH_HANDLERS
// "file", "relative" and "authority" have their handlers, as in the host; it
// stays to the end like the kit's doubles.
Bool StartRegistries()
{
	new tarvo::testing::SchemeHandlerRegistry;
	return FindIoHandler(Id("file")) && FindIoHandler(Id("relative")) && FindIoHandler(Id("authority"));
}
#else
// The registries exist but "tarvo.IoHandlers" does not: every scheme parses
// without a handler.
Bool StartRegistries()
{
	extensionPointInterfaceTable.FindExtensionPoint = &FindExtensionPoint;
	extensionPointInterfaceTable.FindExtension = &FindExtension;
	extensionPointInterfaceTable.FindEntry = &FindEntry;
	return InitExtensionPointRegistry() == nullptr;
}
#endif

Bool Start()
{
	for (ObjectDeclaration* errorClass : {&illegalArgumentErrorClass, &illegalStateErrorClass, &ioErrorClass, &outOfMemoryErrorClass,
			 &nullptrErrorClass, &functionNotImplementedErrorClass})
		new testkit::RecordingErrorClass(*errorClass);
	if (!InitStringInterfaces())
		return false;
	stringInterfaceBinding._defaultObject = MakeDefaultString()._object;
	cStringInterfaceBinding._defaultObject = MakeDefaultCString()._object;
	g_loadUnicodeTable = false;
	return InitUnicodeTable() == nullptr && StartOptions() && StartRegistries() && InitUrlInterface();
}

// Strict UTF-8: no overlong forms, surrogates or values beyond U+10FFFF.
Bool DecodeUtf8(const uint8_t* data, size_t size, std::vector<Utf32Char>& out)
{
	for (size_t i = 0; i < size;)
	{
		const uint8_t lead = data[i];
		const size_t extra = lead < 0x80 ? 0 : lead >= 0xc2 && lead < 0xe0 ? 1 : lead >= 0xe0 && lead < 0xf0 ? 2 : lead >= 0xf0 && lead < 0xf5 ? 3 : 4;
		if (extra == 4 || i + extra >= size)
			return false;
		UInt32 c = extra == 0 ? lead : lead & (0x3f >> extra);
		for (size_t k = 1; k <= extra; ++k)
		{
			if ((data[i + k] & 0xc0) != 0x80)
				return false;
			c = (c << 6) | (data[i + k] & 0x3f);
		}
		static constexpr UInt32 smallest[] = {0, 0x80, 0x800, 0x10000};
		if (c < smallest[extra] || c > 0x10ffff || (c >= 0xd800 && c < 0xe000))
			return false;
		out.push_back(Utf32Char(c));
		i += extra + 1;
	}
	return true;
}

String* MakeText(const std::vector<Utf32Char>& chars)
{
	String* text = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	if (!text)
		return nullptr;
	AddReference(text);
	if (stringInterfaceTable.SetUtf32Chars(text, chars.data(), Int(chars.size())))
	{
		ReleaseStringRef(text);
		return nullptr;
	}
	return text;
}

// A new Url (one reference) parsed from the text, or null when it is refused.
UrlObject* Parse(const String* text, Bool fallback)
{
	UrlObject* url = nullptr;
	if (!MakeUrlWritable(&url, true))
		__builtin_trap();
	if (urlInterfaceTable.SetUrl(url, text, fallback))
	{
		ReleaseUrlRef(url);
		return nullptr;
	}
	return url;
}

// A password given to a host-authority Url never shows in its text.
void CheckPasswordIsMasked(UrlObject* url)
{
	const UrlObject* authority = urlInterfaceTable.GetAuthority(url);
	if (!authority || !(urlInterfaceTable.GetScheme(authority) == Id("authority")))
		return;
	static constexpr Utf32Char PASSWORD[] = {1, 'p', 'w', 1};
	String* password = MakeText(std::vector<Utf32Char>(std::begin(PASSWORD), std::end(PASSWORD)));
	if (!password)
		__builtin_trap();
	// A text that holds the password's characters itself proves nothing.
	String* before = urlInterfaceTable.GetUrl(url);
	const Bool shownAlready = !before || String::Find(before, password, nullptr, 0);
	if (before)
		ReleaseStringRef(before);
	if (shownAlready)
	{
		ReleaseStringRef(password);
		return;
	}
	if (SetUrlStringOption(url, urlUserPasswordKey, password))
		__builtin_trap();
	String* printed = urlInterfaceTable.GetUrl(url);
	if (!printed || String::Find(printed, password, nullptr, 0))
		__builtin_trap();
	ReleaseStringRef(printed);
	ReleaseStringRef(password);
}

void Check(const String* text, Bool fallback)
{
	UrlObject* url = Parse(text, fallback);
	if (!url)
		return;
	String* printed = urlInterfaceTable.GetUrl(url);
	if (!printed)
		__builtin_trap();
	// A printed text need not give the same Url back (a system path may keep
	// a trailing '/', a path may hold '?'), but a Url it gives has the scheme.
	if (UrlObject* again = Parse(printed, false))
	{
		if (!(urlInterfaceTable.GetScheme(again) == urlInterfaceTable.GetScheme(url)))
			__builtin_trap();
		ReleaseUrlRef(again);
	}
	ReleaseStringRef(printed);
	CheckPasswordIsMasked(url);
	ReleaseUrlRef(url);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const Bool started = Start();
	if (!started)
		__builtin_trap();
	std::vector<Utf32Char> chars;
	if (!DecodeUtf8(data, size, chars))
		return 0;
	String* text = MakeText(chars);
	if (!text)
		__builtin_trap();
	Check(text, false);
	Check(text, true);
	ReleaseStringRef(text);
	return 0;
}
