// The String layer and an empty configuration database together, for the
// parts of the database that read and write Strings.
#pragma once

#include "host/configtestsupport.h"
#include "strings/textfixture.h"

namespace tarvo::testing
{

class ConfigStringTest : public TextFixture, public ConfigDatabaseScope
{
protected:
	// The text of a String variable; "<null>" for the empty reference.
	static std::u32string Text(const String* s) { return s ? Chars(s) : U"<null>"; }
};

} // namespace tarvo::testing
