// The three entities every error kind registers: its implementation
// component, its class (superclass "tarvo.ErrorObjectClass") and the object
// definition whose start makes the kind's prototype, the shared error that
// every error of the kind is cloned from.
#pragma once

#include "tarvo/classdefinition.h"
#include "tarvo/componentdefinition.h"

namespace tarvo
{

// The ninth component callback: the description of the serialised members.
inline constexpr Int DESCRIBE_CALLBACK = 8;

struct PrototypeDefinition : ObjectDefinition
{
	// The kind's class, resolved on first use.
	ObjectDeclaration _classDeclaration;
	// One reference while started; never changed: creators clone it.
	void* _prototype;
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
// "tarvo.Object#1" and "tarvo.ErrorInterface#1", so that its unit is
// initialised after them.
struct ErrorUnitReferences
{
	EntityReference _classInterface;
	EntityReference _objectImpl;
	EntityReference _object;
	EntityReference _error;
};

void ReferenceErrorUnitBases(ErrorUnitReferences& references, TranslationUnitEntity* unit);

// Registers the component (the caller has set its interfaces, methods,
// callbacks and data), the class and the prototype's object definition.
void DefineErrorKind(ErrorKindDefinition& kind, const char* objectId, const char* componentId, ErrorSuperclass& superclass,
	TranslationUnitEntity* unit);

} // namespace tarvo
