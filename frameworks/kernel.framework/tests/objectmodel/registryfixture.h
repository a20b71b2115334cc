// Shared set-up of the registry tests: the kernel's registry slots in the
// system table, a counting allocator that fails on request, a configuration
// double behind the registry's switches, a recording module initializer, an
// in-memory module builder, and captured output lines.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "debugoutputfixture.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/objectmodel/idinterntable.h"
#include "implementation/objectmodel/registryhooks.h"
#include "implementation/host/systemservicehooks.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/testmodulebuilder.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo::registrytest
{

// One question put to the configuration double. For a Bool query _choice stays empty and
// _isDefault holds the value passed in; the defaulted equality compares all five fields.
struct ConfigQuery
{
	std::string _key;
	std::string _choice;
	Int32 _category;
	std::string _help;
	Bool _isDefault;

	friend bool operator==(const ConfigQuery&, const ConfigQuery&) = default;
};

inline std::string Lower(std::string text)
{
	// The cast to unsigned char is needed because tolower is undefined for negative values other
	// than EOF.
	for (char& c : text)
		c = char(tolower(static_cast<unsigned char>(c)));
	return text;
}

// Output lines without the location suffix " [file(line)]".
inline std::vector<std::string> SplitLines(const std::string& text)
{
	// Turns "Stop [a.cpp(12)]" into "Stop". The class has no slash, so a bracket holding a path
	// with directories would stay in the text.
	static const std::regex location(R"( \[[A-Za-z_0-9.]+\(\d+\)\])");
	const std::string plain = std::regex_replace(text, location, "");
	std::vector<std::string> lines;
	size_t start = 0;
	while (start < plain.size())
	{
		const size_t end = plain.find('\n', start);
		const size_t stop = end == std::string::npos ? plain.size() : end;
		// Empty lines are dropped: "a\n\nb" gives "a" and "b".
		if (stop > start)
			lines.push_back(plain.substr(start, stop - start));
		// Without a further newline stop is the text's size, so start passes the end and the loop
		// finishes.
		start = stop + 1;
	}
	return lines;
}

class RegistryFixture : public testing::DebugOutputFixture
{
protected:
	// The globals are copied here, before the body overwrites them, and the destructor puts the
	// copies back.
	RegistryFixture() : _savedConfiguration(registryConfiguration), _savedHandlers(entityHandlers)
	{
		// The query and initializer doubles are plain function pointers without a context
		// argument, so they reach the fixture through this pointer. Only one fixture can be
		// current at a time.
		_current = this;
		// The registry's slots as the host's default service hooks answer them.
		systemMethodTable.GetEntityList = defaultSystemServiceHooks.GetEntityList;
		systemMethodTable.InitializeModuleChain = defaultSystemServiceHooks.InitializeModuleChain;
		systemMethodTable.UnregisterModuleChain = defaultSystemServiceHooks.UnregisterModuleChain;
		systemMethodTable.FindEntityEntry = defaultSystemServiceHooks.FindEntityEntry;
		systemMethodTable.GetModuleList = defaultSystemServiceHooks.GetModuleList;
		registryConfiguration = {&QueryBool, &QueryChoice};
		// Clears every handler first, so that the recording initializer is the only one set when a
		// test begins.
		entityHandlers = {};
		entityHandlers._moduleInitializer = &RecordInitialization;
	}

	~RegistryFixture() override
	{
		// Both registries are freed in the body, while _allocator and _builder still exist,
		// because members are destroyed only after it.
		FreeEntityRegistry();
		FreeIdInternTable();
		registryConfiguration = _savedConfiguration;
		entityHandlers = _savedHandlers;
		g_showRegistrationProcess = 0;
		_current = nullptr;
	}

	template <typename F>
	std::string CaptureText(F&& action)
	{
		testkit::StdoutCapture capture;
		action();
		return capture.Finish();
	}

	template <typename F>
	std::vector<std::string> CaptureLines(F&& action)
	{
		return SplitLines(CaptureText(action));
	}

	static Bool InMap(Int32 kind, const EntityBase& entity)
	{
		// Compares addresses, so another entity found under the same id counts as not in the map.
		return FindDefinition(kind, entity._id) == &entity;
	}

	std::map<std::string, std::string> _config;
	std::vector<ConfigQuery> _queries;
	std::vector<std::pair<EntityBase*, std::string>> _initializations;
	testkit::TestSystemMethodTable _allocator;
	testkit::TestModuleBuilder _builder;

	static inline RegistryFixture* _current = nullptr;

private:
	static Bool QueryBool(const char* key, Bool* value, Int32 category, const char* help)
	{
		// Recorded before *value is changed, so the entry shows the caller's default.
		_current->_queries.push_back({key, {}, category, help, *value});
		const auto entry = _current->_config.find(key);
		if (entry == _current->_config.end())
			return false;
		// Case is ignored: "TRUE" and "1" both give true. Any other text, such as "yes", leaves
		// *value alone and returns false, just like an absent key.
		const std::string text = Lower(entry->second);
		if (text == "true" || text == "1")
			*value = true;
		else if (text == "false" || text == "0")
			*value = false;
		else
			return false;
		return true;
	}

	static Bool QueryChoice(const char* key, const char* choice, Bool /*matchCase*/, Bool isDefault, Int32 category, const char* help)
	{
		_current->_queries.push_back({key, choice, category, help, isDefault});
		// A configured key decides alone and isDefault no longer counts: with "Text" configured,
		// the choice "text" gives true and "xml" gives false, even if "xml" is the default.
		const auto entry = _current->_config.find(key);
		if (entry == _current->_config.end())
			return isDefault;
		return Lower(entry->second) == Lower(choice);
	}

	static ErrorMarker RecordInitialization(EntityBase* definition, const Id* cause)
	{
		// A null cause and a cause without text are both recorded as an empty string, so a test
		// cannot tell them apart.
		_current->_initializations.emplace_back(definition, cause && cause->GetCString() ? cause->GetCString() : "");
		return nullptr;
	}

	RegistryConfiguration _savedConfiguration;
	EntityHandlers _savedHandlers;
};

} // namespace tarvo::registrytest
