// The String layer, the dictionaries and the kernel's Url operations set up as
// the object model starts them, with recording error classes whose messages
// are kept as text, and the String and InternedId types the options use.
#pragma once

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "datatypedoubles.h"
#include "implementation/dictionaries/datadictionaryrecord.h"
#include "implementation/strings/unicodetables.h"
#include "implementation/io/url_impl.h"
#include "io/schemehandlers.h"
#include "io/urloptiontypes.h"
#include "strings/stringfixture.h"
#include "tarvo/data.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/stringrecord.h"

namespace tarvo::testing
{

class UrlFixture : public StringFixture
{
protected:
	// The reduced Unicode tables map ASCII case, as suffixes and the
	// preferences name need.
	UrlFixture()
		: _savedUrls(urlInterfaceTable), _savedUnicode(unicodeUtilsTable), _savedLoad(g_loadUnicodeTable),
		  _savedDictionaries(dataDictionaryInterfaceTable), _savedStringType(stringInterfaceBinding._referenceDataType),
		  _internedIdType(internedIdDataType, const_cast<DataType*>(BuiltinType("tarvo.InternedId")))
	{
		g_loadUnicodeTable = false;
		EXPECT_EQ(InitUnicodeTable(), nullptr);
		for (ObjectDeclaration* errorClass : {&illegalArgumentErrorClass, &illegalStateErrorClass, &ioErrorClass, &outOfMemoryErrorClass,
				 &nullptrErrorClass, &functionNotImplementedErrorClass, &unsupportedArgumentErrorClass})
			_errorClasses.push_back(std::make_unique<testkit::RecordingErrorClass>(*errorClass));
		testkit::RecordingErrorClass::messageObserver = &KeepMessage;
		FillDataDictionaryTable(dataDictionaryInterfaceTable);
		EXPECT_TRUE(StartNotFoundError());
		EXPECT_TRUE(BindStringInterfaceType(_stringType));
		for (size_t k = 0; k < std::size(_keys); ++k)
		{
			_savedKeys[k] = _keys[k]->_entry;
			_keys[k]->_entry = &_keyIds[k];
		}
		EXPECT_TRUE(InitUrlInterface());
	}

	~UrlFixture() override
	{
		FreeUrlInterface();
		for (size_t k = 0; k < std::size(_keys); ++k)
			_keys[k]->_entry = _savedKeys[k];
		stringInterfaceBinding._referenceDataType = _savedStringType;
		_stringType.ReleaseOwnedData();
		StopNotFoundError();
		dataDictionaryInterfaceTable = _savedDictionaries;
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
		static constexpr const char* names[] = {"IllegalArgument", "IllegalState", "Io", "OutOfMemory", "Nullptr", "FunctionNotImplemented",
			"UnsupportedArgument"};
		if (!error || !*error)
			return "none";
		for (size_t i = 0; i < _errorClasses.size(); ++i)
			if (testkit::RecordingErrorClass::Record(*error)._mtable ==
				testkit::RecordingErrorClass::Record(_errorClasses[i]->GetDefaultError())._mtable)
				return names[i];
		return "other";
	}

	static const DataType* BuiltinType(const char* id)
	{
		const DataType* type = FindBuiltinType(id);
		EXPECT_NE(type, nullptr) << id;
		return type;
	}

	// The String option under the key, "<none>" when it is missing.
	static std::string OptionOf(const UrlObject* url, const InternedId& key)
	{
		String* option = GetUrlStringOption(url, key);
		return option ? Take(option) : "<none>";
	}

	static void SetOption(UrlObject* url, const InternedId& key, const std::string& text)
	{
		String* s = Text(text);
		EXPECT_EQ(SetUrlStringOption(url, key, s), nullptr);
		Release(s);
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
	DataDictionaryInterfaceTable _savedDictionaries;
	const void* _savedStringType;
	datatypetest::DeclarationBinder _internedIdType;
	DataType _stringType{Id("tarvo.StringInterface#1")};
	InternedId* const _keys[4] = {&urlUserNameKey, &urlUserPasswordKey, &urlQueryKey, &urlUnbufferedFileKey};
	const Id _keyIds[4] = {Id("tarvo.urlflags.username"), Id("tarvo.urlflags.userpassword"), Id("tarvo.urlflags.query"),
		Id("tarvo.urlflags.unbuffered_file")};
	const void* _savedKeys[4] = {};
	std::vector<std::unique_ptr<testkit::RecordingErrorClass>> _errorClasses;

protected:
	SchemeHandlerRegistry _handlers;
};

} // namespace tarvo::testing
