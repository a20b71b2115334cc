// The dependency graph file at its three levels, compared with golden texts,
// written in a temporary current folder.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "implementation/objectmodel/objectmodel.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo
{
namespace
{

using KIND = EntityBase::KIND;

// Runs the whole initialization inside a temporary current folder, because depgraph.gml is written
// relative to the current folder. Build() sets up the modules, g_writeDependencyGraph selects the
// level, Run() writes the file and Written() reads it back for comparison.
class DependencyGraphTest : public initializationtest::InitializationFixture
{
public:
	DependencyGraphTest()
	{
		// Given a null buffer, getcwd allocates the result itself, so it has to be freed here. If
		// it fails, the root folder is used for the way back.
		char* previous = getcwd(nullptr, 0);
		_previous = previous ? previous : "/";
		free(previous);
		EXPECT_EQ(chdir(_folder.Path().c_str()), 0);
	}

	// The body runs before the members are destroyed, so the process has left the temporary folder
	// by the time _folder goes away. The level is a global and would otherwise carry over into
	// later tests.
	~DependencyGraphTest() override
	{
		g_writeDependencyGraph = 0;
		EXPECT_EQ(chdir(_previous.c_str()), 0);
	}

	// A base module with one unit; an application whose units "a" and "b" use
	// each other, "b" using the base's object optionally and having a disabled
	// definition, and a unit "lost" whose required definition is missing.
	void Build()
	{
		ModuleEntity& base = Module("test.base");
		Object(_builder.AddUnit(base, "core"), "core.object");
		ModuleEntity& app = Module("test.app");
		TranslationUnitEntity& a = _builder.AddUnit(app, "a");
		TranslationUnitEntity& b = _builder.AddUnit(app, "b");
		TranslationUnitEntity& lost = _builder.AddUnit(app, "lost");
		Object(a, "a.object");
		Object(b, "b.object");
		Object(b, "b.disabled");
		Object(lost, "lost.object");
		// Together with the reference from b back to a, this forms a cycle, which the graph shows
		// as one group with id 2.
		Refer(a, KIND::OBJECT, "b.object");
		Refer(a, KIND::OBJECT, "core.object");
		Refer(b, KIND::OBJECT, "a.object");
		_builder.AddOptionalHeader(b, "tarvo/core");
		Refer(b, KIND::OBJECT, "core.object", "tarvo/core");
		Refer(lost, KIND::OBJECT, "test.Absent");
		// The switch is read during registration, so it must be set before RegisterAll.
		_config["b.disabled"] = "false";
		ASSERT_TRUE(RegisterAll({&base, &app}));
	}

	// Returns the whole file, or an empty string if it cannot be opened.
	std::string Written() const
	{
		std::ifstream file(_folder.Path() + "/depgraph.gml");
		std::stringstream text;
		text << file.rdbuf();
		return text.str();
	}

	testkit::TemporaryFolder _folder;
	std::string _previous;
};

// The part that is the same at all three levels: both module groups, the unit core and the red
// unit lost, whose required reference has no definition.
const std::string HEAD = "graph\n[\n\tdirected 1\n\thierarchic 1\n"
						 "\tnode [ id 80 graphics [ type \"rectangle\" outline \"0\" fill \"#e0e0e0\" ] LabelGraphics [ text \"   test.base\" anchor "
						 "\"t\" ] isGroup 1 ]\n"
						 "\tnode [ id 0 gid 80 LabelGraphics [ text \"core\n    core.object [object]\" alignment \"left\" ] graphics [ fill "
						 "\"#FFFFD0\" ] ]\n"
						 "\tnode [ id 81 graphics [ type \"rectangle\" outline \"0\" fill \"#e0e0e0\" ] LabelGraphics [ text \"   test.app\" anchor "
						 "\"t\" ] isGroup 1 ]\n"
						 "\tnode [ id 1 gid 81 LabelGraphics [ text \"lost [MISSING]\n    lost.object [object]\" alignment \"left\" ] graphics [ fill "
						 "\"#FF0000\" ] ]\n";

const std::string B_LABEL = "b\n    b.object [object]\n    b.disabled [object] [DISABLED]";
const std::string A_LABEL = "a\n    a.object [object]";

// From level 2 on, the members of the cycle are nodes of their own inside group 2, with an edge in
// each direction. This must stay below B_LABEL and A_LABEL, since globals in one source file are
// initialised from top to bottom.
const std::string UNIT_NODES = "\tnode [ id 2 gid 81 graphics [ fill \"#FFA000\" ] isGroup 1 ]\n"
							   "\tnode [ id 291 gid 2 LabelGraphics [ text \"" +
	B_LABEL + "\" alignment \"left\" ] ]\n\tnode [ id 292 gid 2 LabelGraphics [ text \"" + A_LABEL +
	"\" alignment \"left\" ] ]\n"
	"\tedge [ source 291 target 292 ]\n"
	"\tedge [ source 292 target 291 ]\n";

struct GraphCase
{
	Int _level;
	std::string _text;
};

// Level 1 folds the cycle into one node holding both labels, and level 2 splits it up. Both draw a
// single edge between the modules, 81 to 80. Level 3 replaces that with an edge between the units,
// 2 to 0, which carries the label.
TEST_F(DependencyGraphTest, EachLevelWritesItsGraph)
{
	const GraphCase cases[] = {
		{1, HEAD + "\tnode [ id 2 gid 81 LabelGraphics [ text \"" + B_LABEL + "\n" + A_LABEL +
				"\" alignment \"left\" ] graphics [ fill \"#FFA000\" ] ]\n\tedge [ source 81 target 80 ]\n]\n"},
		{2, HEAD + UNIT_NODES + "\tedge [ source 81 target 80 ]\n]\n"},
		{3, HEAD + UNIT_NODES + "\tedge [ source 2 target 0 label \"Optional: core.object\" ]\n]\n"},
	};
	for (const GraphCase& c : cases)
	{
		SCOPED_TRACE(c._level);
		Build();
		g_writeDependencyGraph = c._level;
		CaptureLines([&] { EXPECT_TRUE(Run()); });
		EXPECT_EQ(Written(), c._text);
		// The next round builds the same ids again, so the registry, the run state and the module
		// list must be empty or they would collide with this round's.
		FreeEntityRegistry();
		ResetState();
		_executableHead = nullptr;
	}
}

TEST_F(DependencyGraphTest, RunAfterLoadingReplacesTheFileAndAFileThatCannotBeOpenedWritesNothing)
{
	Build();
	g_writeDependencyGraph = 1;
	// The temporary stream is closed at the end of the statement, so the old text is on disk
	// before the run opens the file.
	std::ofstream(_folder.Path() + "/depgraph.gml") << "old text that is longer than the graph and must go away entirely" << std::string(4000, 'x');
	CaptureLines([&] { EXPECT_TRUE(Run()); });
	const std::string first = Written();
	// A search from position 0 can only match at the very start, so this checks the beginning of
	// the file.
	EXPECT_EQ(first.rfind("graph\n[\n", 0), 0u);
	CaptureLines([&] { EXPECT_TRUE(Run(true)); });
	EXPECT_EQ(Written(), first);

	// A folder in the file's place: nothing is written and the run goes on.
	std::filesystem::remove(_folder.Path() + "/depgraph.gml");
	// The file has to be removed first, since a folder cannot be created where a file of that name
	// exists.
	std::filesystem::create_directory(_folder.Path() + "/depgraph.gml");
	CaptureLines([&] { EXPECT_TRUE(Run(true)); });
	EXPECT_TRUE(std::filesystem::is_directory(_folder.Path() + "/depgraph.gml"));
}

} // namespace
} // namespace tarvo
