// Set-up of the class-record tests: ClassImpl bound as "tarvo.ClassInterface#1",
// object interfaces laid out as the object model would, ObjectImpl ready,
// errors recorded with their class, message and line, and test components
// whose callbacks append to one event list.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "implementation/objectmodel/classbuild.h"
#include "implementation/objectmodel/classinterface_impl.h"
#include "implementation/objectmodel/entityhandlers.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/objectmodel/weakrefservices_impl.h"
#include "tarvo/baseref.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/testmodulebuilder.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo::classtest
{

// The address of a record serves as the ErrorMarker given to the code under test, so a record must
// stay where it is for as long as its marker is in use.
struct RecordedError
{
	KERNELERROR _kind;
	std::string _message;
	Int _line;
};

// The events of the test components, for example "init B".
inline std::vector<std::string> events;
// Components whose init fails, by name.
inline std::string failingInit;
inline std::string failingCopy;
// A deque, because push_back leaves existing elements in place. With a vector, a second error
// could move the first one and its marker would dangle.
inline std::deque<RecordedError> recordedErrors;

// Replaces the kernel's error creation. A null message is stored as an empty text and a null
// location as line -1, so the record can be compared without further checks.
inline ErrorMarker RecordError(KERNELERROR kind, const SourceLocation* location, const char* message)
{
	recordedErrors.push_back({kind, message ? message : "", location ? location->GetLine() : -1});
	return reinterpret_cast<ErrorMarker>(&recordedErrors.back());
}

// Compares addresses instead of casting the marker back, so a marker from elsewhere, or one whose
// record was cleared, gives null and is not read through.
inline const RecordedError* Recorded(ErrorMarker error)
{
	for (const RecordedError& record : recordedErrors)
		if (reinterpret_cast<ErrorMarker>(&record) == error)
			return &record;
	return nullptr;
}

// A component's name is kept in the first byte of its data, or, without
// data, found through its self pointer's class.
struct NamedComponent
{
	// The name is a template argument, so each letter has its own set of functions and none of
	// them has to look at the data it is passed.
	template <char NAME>
	static void Construct(void*)
	{
		events.push_back(std::string("construct ") + NAME);
	}
	template <char NAME>
	static void Destruct(void*)
	{
		events.push_back(std::string("destruct ") + NAME);
	}
	template <char NAME>
	static ErrorMarker Init(void*)
	{
		// The event is noted before the outcome is decided, so a failing init appears in the list
		// as well and a test can see how far creation went.
		events.push_back(std::string("init ") + NAME);
		return failingInit == std::string(1, NAME) ? RecordError(KERNELERROR::UNKNOWN, nullptr, "init failed") : nullptr;
	}
	template <char NAME>
	static void Free(void*)
	{
		events.push_back(std::string("free ") + NAME);
	}
	template <char NAME>
	static ErrorMarker Copy(void*, const void*, Int)
	{
		// As with init, a copy that is told to fail still leaves its event first.
		events.push_back(std::string("copy ") + NAME);
		return failingCopy == std::string(1, NAME) ? RecordError(KERNELERROR::UNKNOWN, nullptr, "copy failed") : nullptr;
	}
};

// Nearly everything set up here is global: error services, method tables and declarations. The
// fixture saves them, puts test values in and restores them, so tests built on it must not run at
// the same time within one process.
class ClassFixture : public ::testing::Test
{
protected:
	// Interfaces laid out from this offset on, as the object model does.
	static constexpr Int FIRST_OFFSET = 3136;

	// The initializer list copies the globals before the body overwrites them. A further global
	// changed in the body needs its saved copy here and its restoring in the destructor.
	ClassFixture() : _savedErrors(kernelErrors), _savedTable(classInterfaceTable), _savedObjectValue(objectDeclaration._value),
		_savedObjectDefinition(objectDeclaration._definition), _savedObjectFlags(objectImplDescriptor._flags),
		_savedObjectBucket(objectImplDescriptor._interfaceTableIndex), _savedWeakRefs(weakRefServicesTable)
	{
		kernelErrors._create = &RecordError;
		weakRefServicesTable.ClearWeakReferences = &WeakRefServicesImpl::ClearWeakReferences;
		weakRefServicesTable.AddDestructionCallback = &WeakRefServicesImpl::AddDestructionCallback;
		systemMethodTable.FreeObject = &FreeObject;
		events.clear();
		recordedErrors.clear();
		failingInit.clear();
		failingCopy.clear();
		// The reset has to come before the first LayOut, so that Object's block is placed from the
		// start and not behind the blocks of an earlier test.
		ResetMethodTableExtent();
		std::memcpy(&classInterfaceTable, GetClassInterfaceImplementation()._functions, sizeof(classInterfaceTable));
		// Object has six methods, numbered 0 to 5, so its block takes 8 + 16 * 6 = 104 bytes.
		// Tests that compute positions behind it rely on this number.
		LayOut(objectDeclaration, 6);
		objectImplDescriptor._flags |= ENTITYSTATE::INITIALIZED;
		objectImplDescriptor._interfaceTableIndex = ComputeInterfaceTableHash(objectImplDescriptor._id);
	}

	~ClassFixture() override
	{
		// The definitions go with the fixture: no declaration may keep one.
		for (auto it = _laidOut.rbegin(); it != _laidOut.rend(); ++it)
		{
			it->_declaration->_definition = it->_definition;
			it->_declaration->_value = it->_value;
		}
		objectDeclaration._value = _savedObjectValue;
		objectDeclaration._definition = _savedObjectDefinition;
		objectImplDescriptor._flags = _savedObjectFlags;
		objectImplDescriptor._interfaceTableIndex = _savedObjectBucket;
		classInterfaceTable = _savedTable;
		weakRefServicesTable = _savedWeakRefs;
		kernelErrors = _savedErrors;
		ResetMethodTableExtent();
		SetObjectModelState(OBJECTMODELSTATE::NOT_RUNNING);
	}

	// The host's object free: weak references first, a kept block stays.
	static Int FreeObject(void* object, void (*destructor)(void* object))
	{
		// If the weak references cannot be cleared, neither the destructor nor the free is run and
		// the block stays. Otherwise the destructor comes first, as it still needs the memory.
		if (HasWeakReferences(object) && !WeakRefServicesImpl::ClearWeakReferences(object))
			return 0;
		destructor(object);
		systemMethodTable.Free(object);
		return 0;
	}

	// Gives the declaration a definition and its block offset.
	void LayOut(ObjectInterfaceDeclaration& declaration, Int methods)
	{
		// The old pointers are noted before they are replaced; the destructor has no other source
		// for them.
		_laidOut.push_back({&declaration, declaration._definition, declaration._value});
		auto& definition = _builder.Record<VirtualInterfaceDefinition>();
		definition._id = declaration._id;
		// A head of 8 bytes and 16 bytes for each method: one method gives 24, two give 40. The
		// size must be set before the offset is assigned, and the offset before _value is read
		// below.
		definition._blockSize = 8 + 16 * methods;
		AssignInterfaceMTableOffset(&definition);
		declaration._definition = &definition;
		declaration._value = definition._value;
	}

	// An interface with its method names, based on "tarvo.Object#1".
	ObjectInterfaceDeclaration& Interface(const std::string& id, const std::vector<std::string>& methods)
	{
		// Builds one text of id and method names separated by zero bytes. The separator is made as
		// a string of length one, since appending the literal "\0" would add nothing.
		std::string names = id;
		for (const std::string& method : methods)
			names += std::string(1, '\0') + method;
		const char* text = _builder.Keep(names);
		auto& declaration = _builder.Record<ObjectInterfaceDeclaration>();
		// Ends with a null pointer in place of a count. It is static because the declaration is
		// handed its address, which must stay valid after the return.
		static const ObjectInterfaceDeclaration* const objectBase[] = {&objectDeclaration, nullptr};
		DeclareObjectInterfaceWithBases(&declaration, text, 8 + 16 * Int(methods.size()), objectBase, &_unit, 0);
		LayOut(declaration, Int(methods.size()));
		return declaration;
	}

	static Int ImplementingClasses(const ObjectInterfaceDeclaration& declaration)
	{
		// The cast is right for declarations that went through LayOut, which gives them this type
		// of definition. One whose definition was cleared must not be passed.
		return static_cast<VirtualInterfaceDefinition*>(declaration._definition)->_implementingClassCount;
	}

	// A component named NAME (its id "test.NAME") with recording callbacks.
	template <char NAME>
	ComponentDefinition& Component(Int size = 0, std::vector<const ObjectInterfaceDeclaration*> interfaces = {},
		std::vector<ComponentMethods> methods = {}, UInt32 flags = 0)
	{
		auto& component = _builder.Record<ComponentDefinition>();
		component._callbacks[COMPONENTCALLBACK::CONSTRUCT] = reinterpret_cast<MethodSlot>(&NamedComponent::Construct<NAME>);
		component._callbacks[COMPONENTCALLBACK::DESTRUCT] = reinterpret_cast<MethodSlot>(&NamedComponent::Destruct<NAME>);
		component._callbacks[COMPONENTCALLBACK::INIT] = reinterpret_cast<MethodSlot>(&NamedComponent::Init<NAME>);
		component._callbacks[COMPONENTCALLBACK::FREE] = reinterpret_cast<MethodSlot>(&NamedComponent::Free<NAME>);
		component._callbacks[COMPONENTCALLBACK::COPY] = reinterpret_cast<MethodSlot>(&NamedComponent::Copy<NAME>);
		// The descriptor receives a bare pointer and a count, so the list is moved into the
		// fixture first and the pointer taken from there. A pointer into the parameter would
		// dangle after the return.
		_interfaceLists.push_back(std::move(interfaces));
		component._interfaces = _interfaceLists.back().data();
		component._interfaceCount = Int(_interfaceLists.back().size());
		_methodLists.push_back(std::move(methods));
		component._methods = _methodLists.back().data();
		component._methodBlockCount = Int(_methodLists.back().size());
		component._size = size;
		component._alignment = 8;
		// Comes after size, interfaces and methods are filled in, so that defining the component
		// can work from them. Ready must follow, because it hashes the id that is set here.
		DefineComponent(component, _builder.Keep(std::string("test.") + NAME), &_unit, flags);
		Ready(component);
		return component;
	}

	// What the object model's start does to a component before classes use it.
	static void Ready(ComponentDescriptor& component)
	{
		// Added with |= so that flags such as FINAL or PROXY, set when the component was defined,
		// are kept.
		component._flags |= ENTITYSTATE::INITIALIZED;
		component._interfaceTableIndex = ComputeInterfaceTableHash(component._id);
	}

	ClassImpl* NewClass(const char* id, Int32 kind = CLASSKIND::CLASS)
	{
		// The caller owns the reference added here and gives it back with ReleaseClassRef. Without
		// that, the class shows up in the count of live blocks.
		ClassImpl* cls = ClassImpl::Alloc(Id(id), kind);
		AddReference(cls);
		return cls;
	}

	static Int CountOf(const void* block)
	{
		// The counter word also carries flags, so they are masked out. The result is the raw count
		// and not the number of references: it moves in steps larger than one.
		return Int(CountedBlockHeader::Of(block)->Count().load() & ~CountedBlockHeader::FLAG_BITS);
	}

	// A class's count holds its instances' references as well.
	static Int CountOf(const ClassImpl* cls) { return Int(ReadClassCount(cls) & ~CountedBlockHeader::FLAG_BITS); }

	static std::vector<std::string> ComponentIds(const ClassImpl* cls)
	{
		std::vector<std::string> ids;
		for (const ComponentInfo* component : cls->_components)
			ids.push_back(component->_descriptor->_id.GetCString());
		return ids;
	}

	// Declared first, so the allocator is in place before the other members are built and goes
	// away after them.
	testkit::TestSystemMethodTable _memory;
	KernelErrorServices _savedErrors;
	ClassInterfaceTable _savedTable;
	void* _savedObjectValue;
	EntityBase* _savedObjectDefinition;
	UInt32 _savedObjectFlags;
	Int _savedObjectBucket;
	WeakRefServicesTable _savedWeakRefs;
	testkit::TestModuleBuilder _builder;
	// What LayOut replaced, in order.
	struct LaidOut
	{
		ObjectInterfaceDeclaration* _declaration;
		EntityBase* _definition;
		void* _value;
	};
	std::vector<LaidOut> _laidOut;
	// Initialized from _builder, as _unit is from _module, so these three have to stay in this
	// order of declaration.
	ModuleEntity& _module = _builder.AddModule("test.module");
	TranslationUnitEntity& _unit = _builder.AddUnit(_module, "classes.cpp");
	std::deque<std::vector<const ObjectInterfaceDeclaration*>> _interfaceLists;
	std::deque<std::vector<ComponentMethods>> _methodLists;
};

} // namespace tarvo::classtest
