// The golden documents of tests/documentfixtures, written by its build.py
// from the layout, and the error texts the document tests compare.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "documentstreams.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/errorbase.h"
#include "tarvo/parametrictype.h"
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

// The registered type of the id.
inline const DataType* Builtin(const char* id)
{
	const DataType* type = GetDataTypeById(Id(id))._type;
	EXPECT_NE(type, nullptr) << id;
	return type;
}

// The started object model with the stream doubles.
class DocumentFixture : public initializationtest::ObjectModelFixture
{
protected:
	DocumentFixture() : ObjectModelFixture(&RegisterDocumentStreams) {}
	// A set-up that registers the stream doubles itself, and more.
	explicit DocumentFixture(ModuleSetUp setUp) : ObjectModelFixture(setUp) {}

	// Kernel errors are recorded; the others are real objects with a message.
	static std::string Text(ErrorMarker error)
	{
		if (!error)
			return "<success>";
		if (Recorded(error))
			return Message(error);
		String* message = *error ? (*error)->GetMessage() : nullptr;
		if (message)
			return TakeUtf8(message);
		return std::string("<") + (*error ? classInterfaceTable.GetId(GetMTable(*error)->_class).GetCString() : "no error object") + ">";
	}

	static KERNELERROR KindOf(ErrorMarker error)
	{
		const initializationtest::RecordedError* record = Recorded(error);
		return record ? record->_kind : KERNELERROR::NONE;
	}
};

} // namespace tarvo::documenttest
