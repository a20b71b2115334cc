// The three entities every error kind registers: its implementation
// component, its class (superclass "tarvo.ErrorObjectClass") and the object
// definition whose start makes the kind's prototype, the shared error that
// every error of the kind is cloned from.
#pragma once

#include "tarvo/classdefinition.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/data.h"

namespace tarvo
{

// The ninth component callback: the description of the serialised members.
inline constexpr Int DESCRIBE_CALLBACK = 8;

struct PrototypeDefinition : ObjectDefinition
{
	// The kind's class, resolved on first use.
	ObjectDeclaration _classDeclaration;
	// The interface whose copy-on-write reference type holds the prototype.
	const ObjectInterfaceDeclaration* _interface;
	// One reference while started; never changed: creators clone it. Only the
	// stop lets it go: at exit the value's type may be gone already.
	union
	{
		Data _value;
	};

	constexpr PrototypeDefinition() : ObjectDefinition{}, _classDeclaration{}, _interface{}, _value{} {}
	~PrototypeDefinition() {}
	PrototypeDefinition(const PrototypeDefinition&) = delete;
	PrototypeDefinition& operator=(const PrototypeDefinition&) = delete;

	// The prototype; null while there is none.
	void* GetPrototype() const { return _value.IsEmpty() ? nullptr : *_value.GetBox(); }
};

struct ErrorKindDefinition
{
	ComponentDefinition _component;
	ClassDefinition _class;
	PrototypeDefinition _prototype;
};

// "tarvo.ErrorObjectClass" as the kinds' units see it: its declaration, and
// the reference that initialises the kinds' units after its own.
struct ErrorSuperclass
{
	ObjectDeclaration _declaration;
	EntityReference _reference;
};

// Registers the superclass declaration and reference in the unit.
void DeclareErrorSuperclass(ErrorSuperclass& superclass, TranslationUnitEntity* unit);

// What an error unit builds on: the class interface, ObjectImpl,
// "tarvo.Object#1", "tarvo.ErrorInterface#1", the copy-on-write reference
// types that hold errors and the data-type library that keeps them, so that
// its unit is initialised after them and stopped before them.
struct ErrorUnitReferences
{
	EntityReference _classInterface;
	EntityReference _objectImpl;
	EntityReference _object;
	EntityReference _error;
	EntityReference _cowReferenceType;
	EntityReference _dataTypeLib;
};

void ReferenceErrorUnitBases(ErrorUnitReferences& references, TranslationUnitEntity* unit);

// Registers the component (the caller has set its interfaces, methods,
// callbacks and data), the class and the prototype's object definition. The
// prototype is held under the component's first interface, or the error
// interface for a component without one.
void DefineErrorKind(ErrorKindDefinition& kind, const char* objectId, const char* componentId, ErrorSuperclass& superclass,
	TranslationUnitEntity* unit);

} // namespace tarvo
