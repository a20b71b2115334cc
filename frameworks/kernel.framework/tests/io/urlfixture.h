// The String layer and the kernel's Url operations set up as the object model
// starts them, with recording error classes whose messages are kept as text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "implementation/strings/unicodetables.h"
#include "implementation/io/url_impl.h"
#include "strings/stringfixture.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/stringrecord.h"

namespace tarvo::testing
{

class UrlFixture : public StringFixture
{
protected:
	// The reduced Unicode tables map ASCII case, as suffixes and the
	// preferences name need.
	UrlFixture() : _savedUrls(urlInterfaceTable), _savedUnicode(unicodeUtilsTable), _savedLoad(g_loadUnicodeTable)
	{
		g_loadUnicodeTable = false;
		EXPECT_EQ(InitUnicodeTable(), nullptr);
		for (ObjectDeclaration* errorClass : {&illegalArgumentErrorClass, &illegalStateErrorClass, &ioErrorClass, &outOfMemoryErrorClass,
				 &nullptrErrorClass, &functionNotImplementedErrorClass})
			_errorClasses.push_back(std::make_unique<testkit::RecordingErrorClass>(*errorClass));
		testkit::RecordingErrorClass::messageObserver = &KeepMessage;
		EXPECT_TRUE(InitUrlInterface());
	}

	~UrlFixture() override
	{
		FreeUrlInterface();
		urlInterfaceTable = _savedUrls;
		FreeUnicodeTable();
		unicodeUtilsTable = _savedUnicode;
		g_loadUnicodeTable = _savedLoad;
		testkit::RecordingErrorClass::messageObserver = nullptr;
		_handOver.reset();
		_errorClasses.clear();
	}

	// A new Url (one reference) set from the text with the system-path fallback.
	static UrlObject* MakeUrl(const std::string& text)
	{
		UrlObject* url = nullptr;
		MakeUrlWritable(&url, true);
		String* s = Text(text);
		EXPECT_EQ(urlInterfaceTable.SetUrl(url, s, true), nullptr) << text;
		Release(s);
		return url;
	}

	// A new String (one reference) of UTF-8 text.
	static String* Text(const std::string& text)
	{
		String* s = nullptr;
		String::FromCText(s, text.c_str());
		return s;
	}

	// The UTF-8 text of a String, which is released (null: "<null>").
	static std::string Take(String* s)
	{
		if (!s)
			return "<null>";
		std::string text;
		for (char32_t c : Chars(s))
		{
			if (c < 0x80)
				text += char(c);
			else
				text += "?";
		}
		Release(s);
		return text;
	}

	static std::string PathOf(const UrlObject* url)
	{
		String* path = urlInterfaceTable.GetPath(url);
		if (path)
			AddReference(path);
		return path ? Take(path) : "";
	}

	static std::string TextOf(const UrlObject* url) { return Take(urlInterfaceTable.GetUrl(url)); }

	static std::string SchemeOf(const UrlObject* url)
	{
		const Id& scheme = urlInterfaceTable.GetScheme(url);
		return scheme.IsEmpty() ? "" : std::string(scheme.GetCString(), size_t(scheme.GetLength()));
	}

	// The class of an error among the bound ones: "IllegalArgument" and so on.
	std::string KindOf(ErrorMarker error) const
	{
		static constexpr const char* names[] = {"IllegalArgument", "IllegalState", "Io", "OutOfMemory", "Nullptr", "FunctionNotImplemented"};
		if (!error || !*error)
			return "none";
		for (size_t i = 0; i < _errorClasses.size(); ++i)
			if (testkit::RecordingErrorClass::Record(*error)._mtable ==
				testkit::RecordingErrorClass::Record(_errorClasses[i]->GetDefaultError())._mtable)
				return names[i];
		return "other";
	}

	static void ReleaseUrl(UrlObject* url)
	{
		if (url)
			ReleaseUrlRef(url);
	}

	// The message of the last error made with one.
	static inline std::string lastMessage;

private:
	static void KeepMessage(String* message)
	{
		if (message)
			AddReference(message);
		lastMessage = Take(message);
	}

	UrlInterfaceTable _savedUrls;
	UnicodeUtilsTable _savedUnicode;
	Bool _savedLoad;
	std::vector<std::unique_ptr<testkit::RecordingErrorClass>> _errorClasses;
};

} // namespace tarvo::testing
