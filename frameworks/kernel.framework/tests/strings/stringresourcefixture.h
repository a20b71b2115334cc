// String resources on the real object model over a resource folder built
// per case, with the implementations' own tables (the object model without
// configuration leaves the unit unstarted) and lower-casing tables loaded.
#pragma once

#include <sys/stat.h>

#include <utility>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "implementation/host/applicationglobals.h"
#include "implementation/strings/stringresource_impl.h"
#include "implementation/strings/unicodetables.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/interfacevalues.h"
#include "tarvo/testkit/environmentscope.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo::stringresourcetest
{

// In the order given, so that a test can make folders out of byte order.
using Files = std::vector<std::pair<std::string, std::string>>;

class StringResourceFixture : public initializationtest::ObjectModelFixture
{
protected:
	explicit StringResourceFixture(ModuleSetUp setUp = nullptr) : ObjectModelFixture(setUp), _savedTables{stringResourceInterfaceTable, languageInterfaceTable, resourceTable}
	{
		stringResourceInterfaceTable = GetStringResourceSlots();
		languageInterfaceTable = GetLanguageSlots();
		resourceTable = GetResourceSlots();
		g_loadUnicodeTable = false;
		EXPECT_EQ(InitUnicodeTable(), nullptr) << "language codes are lower-cased";
		for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
			_environment.Set(name, nullptr);
	}

	~StringResourceFixture() override
	{
		FreeStringResources();
		SetStartupLanguage(nullptr);
		applicationGlobals = nullptr;
		ClearApplicationGlobals(_globals);
		stringResourceInterfaceTable = std::get<0>(_savedTables);
		languageInterfaceTable = std::get<1>(_savedTables);
		resourceTable = std::get<2>(_savedTables);
		FreeUnicodeTable();
		g_loadUnicodeTable = _savedLoad;
	}

	// A resource folder of the files (a name ending in "/" is a folder) as R.
	void UseResources(const Files& files)
	{
		_resources = std::make_unique<testkit::TemporaryFolder>();
		for (const auto& [path, text] : files)
		{
			if (path.ends_with("/"))
				mkdir((_resources->Path() + "/" + path).c_str(), 0755);
			else
				_resources->Make(path, text);
		}
		ClearApplicationGlobals(_globals);
		_globals._resource = MakeUrlRef(_resources->Path());
		applicationGlobals = &_globals;
	}

	static void SetStartupLanguage(const char* code)
	{
		if (g_startupLanguage)
			ReleaseStringRef(g_startupLanguage);
		g_startupLanguage = code ? MakeText(code) : nullptr;
	}

	static std::string StartupLanguage() { return g_startupLanguage ? TakeUtf8(stringInterfaceTable.Clone(TARVO_SOURCE_LOCATION, g_startupLanguage)) : ""; }

	// "code:name" of each language, in list order.
	static std::string Listed()
	{
		ObjectArray list;
		EXPECT_EQ(resourceTable.GetLanguages(list), nullptr);
		std::string text;
		for (void* language : list)
		{
			auto* l = static_cast<LanguageObject*>(language);
			text += (text.empty() ? "" : " ") + TakeUtf8(languageInterfaceTable.GetCode(l)) + ":" + TakeUtf8(languageInterfaceTable.GetName(l));
			ReleaseCountedBlock(l, languageInterfaceTable.Free);
		}
		return text;
	}

	// The code of the language, which is released; "" for null.
	static std::string CodeOf(LanguageObject* language)
	{
		if (!language)
			return "";
		const std::string code = TakeUtf8(languageInterfaceTable.GetCode(language));
		ReleaseCountedBlock(language, languageInterfaceTable.Free);
		return code;
	}

	// One reference.
	static CString* MakeCText(const std::string& text)
	{
		CString* made = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
		EXPECT_EQ(cstringInterfaceTable.SetChars(made, text.data(), Int(text.size())), nullptr);
		return made;
	}

	// The text of the symbol, or "error: " and the error's message.
	static std::string Lookup(const std::string& resource, const std::string& symbol)
	{
		CString* r = MakeCText(resource);
		CString* s = MakeCText(symbol);
		const Result<String*> text = resourceTable.LoadStringResources(r, s);
		ReleaseCStringRef(r);
		ReleaseCStringRef(s);
		return text._error ? "error: " + MessageOf(text._error) : TakeUtf8(text._value);
	}

	const Bool _savedLoad = g_loadUnicodeTable;
	std::tuple<StringResourceInterfaceTable, LanguageInterfaceTable, ResourceTable> _savedTables;
	testkit::EnvironmentScope _environment;
	std::unique_ptr<testkit::TemporaryFolder> _resources;
	ApplicationGlobals _globals;
};

} // namespace tarvo::stringresourcetest
