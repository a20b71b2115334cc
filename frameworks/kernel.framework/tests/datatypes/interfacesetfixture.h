// Interface declarations with definitions and bases, made for a test, and
// the kernel's errors recorded with their messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/errors/kernelerrors.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/objectinterface.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo::testing
{

// Supplies made-up interface declarations to tests and keeps a readable log of kernel errors. The
// constructor replaces two kernel error handlers with ones that append to _errors and search it.
// Interface builds the declarations that SetOf then turns into a request. The destructor empties
// the set cache first, so that its records do not count as live blocks in the final check.
class InterfaceSetFixture : public ::testing::Test
{
protected:
	InterfaceSetFixture() : _savedErrors(kernelErrors)
	{
		// The handlers capture nothing and find the fixture through this pointer, so it is set
		// before they are installed.
		current = this;
		kernelErrors._create = [](KERNELERROR kind, const SourceLocation*, const char* message) -> ErrorMarker {
			current->_errors.push_back({kind, message ? message : "", nullptr});
			// The marker is the address of a field inside the stored entry. Appending to a deque
			// leaves its elements in place, so older markers still match in _text.
			return &current->_errors.back()._object;
		};
		kernelErrors._text = [](ErrorMarker error, char* buffer, Int size) {
			for (const Made& made : current->_errors)
				if (&made._object == error)
					snprintf(buffer, size_t(size), "%s", made._message.c_str());
		};
	}

	~InterfaceSetFixture() override
	{
		GetTypeCache(TYPECACHE::INTERFACE_SETS).Clear();
		kernelErrors = _savedErrors;
		EXPECT_EQ(_allocator.GetLiveBlockCount(), 0);
	}

	// A declaration of an interface whose definition is a record of its own.
	ObjectInterfaceDeclaration& Interface(const char* id, std::initializer_list<ObjectInterfaceDeclaration*> bases = {}, Bool defined = true)
	{
		EntityBase& definition = _definitions.emplace_back();
		definition._id = Id(id);
		ObjectInterfaceDeclaration& declaration = _declarations.emplace_back();
		declaration._id = Id(id);
		declaration._definition = defined ? &definition : nullptr;
		auto& list = _bases.emplace_back(bases.begin(), bases.end());
		// The null ends the list, also for an interface without bases. It is added before data()
		// is taken, since growing the vector can move its storage.
		list.push_back(nullptr);
		declaration._baseList = list.data();
		return declaration;
	}

	static DataTypeResult SetOf(std::initializer_list<const ObjectInterfaceDeclaration*> declarations)
	{
		return GetInterfaceSetType(ValueBlock{declarations.begin(), Int(declarations.size())});
	}

	struct Made
	{
		KERNELERROR _kind;
		std::string _message;
		ErrorInterface* _object;
	};

	static inline InterfaceSetFixture* current = nullptr;
	testkit::TestSystemMethodTable _allocator;
	std::deque<Made> _errors;
	std::deque<EntityBase> _definitions;
	std::deque<ObjectInterfaceDeclaration> _declarations;
	std::deque<std::vector<const ObjectInterfaceDeclaration*>> _bases;
	KernelErrorServices _savedErrors;
};

} // namespace tarvo::testing
