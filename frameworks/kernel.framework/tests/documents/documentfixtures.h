// The golden documents of tests/documentfixtures, written by its build.py
// from the layout, and the error texts the document tests compare.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "objectmodel/initializationfixture.h"
#include "tarvo/errorbase.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo::documenttest
{

// The bytes of the fixture file; empty when it is missing.
inline std::string ReadFixture(const std::string& name)
{
	std::ifstream file(std::string(TARVO_DOCUMENT_FIXTURES) + "/" + name, std::ios::binary);
	EXPECT_TRUE(file.good()) << name;
	return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace tarvo::documenttest
