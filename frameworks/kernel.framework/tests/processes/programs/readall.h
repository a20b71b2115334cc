// What the test programs read from a descriptor until its end.
#pragma once

#include <string>
#include <unistd.h>

inline std::string ReadAll(int handle)
{
	std::string text;
	char buffer[4096];
	ssize_t got = 0;
	while ((got = read(handle, buffer, sizeof(buffer))) > 0)
		text.append(buffer, size_t(got));
	return text;
}
