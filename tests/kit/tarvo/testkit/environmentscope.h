// Sets environment variables for one test and restores the previous values.
#pragma once

#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace tarvo::testkit
{

class EnvironmentScope
{
public:
	EnvironmentScope() = default;
	EnvironmentScope(const EnvironmentScope&) = delete;
	EnvironmentScope& operator=(const EnvironmentScope&) = delete;

	~EnvironmentScope()
	{
		for (const auto& [name, value] : _saved)
		{
			if (value)
				setenv(name.c_str(), value->c_str(), 1);
			else
				unsetenv(name.c_str());
		}
	}

	// A null value unsets the variable.
	void Set(const std::string& name, const char* value)
	{
		if (!_saved.count(name))
		{
			const char* old = getenv(name.c_str());
			_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
		}
		if (value)
			setenv(name.c_str(), value, 1);
		else
			unsetenv(name.c_str());
	}

private:
	std::map<std::string, std::optional<std::string>> _saved;
};

} // namespace tarvo::testkit
