// Classes as modules define them: an object definition whose start builds
// the class (allocate, add the superclass's components, add the component,
// finalise) and files it under the component's id in "tarvo.Classes"; its
// declarations then hold the class. The stop takes it out and releases it.
#pragma once

#include "tarvo/declaration.h"
#include "tarvo/objectdefinition.h"
#include "tarvo/objectbase.h"

namespace tarvo
{

struct ClassDefinition : ObjectDefinition
{
	Int32 _classKind;
	const ComponentDescriptor* _component;
	// Null for a class without superclass.
	ObjectDeclaration* _superClass;
	// Held while the definition is started.
	ClassImpl* _class;
	// Where an out-of-memory error of the class record points; null: here.
	const SourceLocation* _recordLocation;
	// A further superclass whose components follow the first one's; null for none.
	ObjectDeclaration* _nextSuperClass;
};

// kind: 0 class, 1 singleton class, 2 abstract class.
void DefineClass(ClassDefinition& definition, const char* id, TranslationUnitEntity* unit, Int32 kind, const ComponentDescriptor* component,
	ObjectDeclaration* superClass, const SourceLocation* recordLocation = nullptr);

// The class builder of a definition: the finalised class (one reference,
// the caller's), or the first error with nothing left behind; neither class
// nor error when the new class is already finalised without components.
Result<ClassImpl*> BuildDefinedClass(const ClassDefinition& definition);

} // namespace tarvo
