// Model text, parameter records and weight files.
#include <gtest/gtest.h>

#include "classifier_test.h"
#include "cnn_options.h"
#include "cnn_params.h"

using namespace classifier_test;

namespace {

// Returns the parser by value, so a case can build one inside an expression.
cnn::OptionsParser Parsed(const std::vector<std::string>& lines) {
  cnn::OptionsParser p;
  p.Parse(lines);
  return p;
}

// Lines before any header go to module "global". Lines starting with '#' are dropped, even when
// they look like headers. A line without '=' is its own value. An int option reads only its
// leading digits.
TEST(CnnParser, LinesAsTable) {
  cnn::OptionsParser p;
  p.Parse({"weightDir=/w", "  votes = 3 ", "", "\t", "# [hidden]", "#x=1", "[data]", "a = b = c", "height=12ab",
           "width=abc", "lonely", "[conv]", "type=conv", "[data]", "type=data", "k=\r"});
  EXPECT_EQ(p.GetOption<int>("global", "votes"), 3);
  EXPECT_EQ(p.GetOption<std::string>("global", "weightDir"), "/w");
  EXPECT_FALSE(p.IsModuleExisted("hidden"));
  EXPECT_FALSE(p.IsOptionExisted("#x"));
  // Index 0 is always global, so the three headers take indexes 1 to 3.
  ASSERT_EQ(p.ModuleCount(), 4);  // global, data, conv, data listed again
  EXPECT_EQ(p.ModuleName(1), "data");
  EXPECT_EQ(p.ModuleName(2), "conv");
  EXPECT_EQ(p.ModuleName(3), "data");
  // The repeated module starts over: its first options are gone.
  EXPECT_FALSE(p.IsOptionExisted("data", "a"));
  // Index 1 reaches the restarted listing: "type=data" appears only after the repeat.
  EXPECT_EQ(p.GetOption<std::string>(1, "type"), "data");
  EXPECT_EQ(p.GetOption<std::string>("data", "k"), "\r");  // carriage returns stay

  cnn::OptionsParser q = Parsed({"[m]", "a = b = c", "height=12ab", "width=abc", "lonely", "empty="});
  // Blanks are removed inside the line as well, so "b = c" becomes "b=c".
  EXPECT_EQ(q.GetOption<std::string>("m", "a"), "b=c");  // split at the first '='
  EXPECT_EQ(q.GetOption<int>("m", "height"), 12);
  EXPECT_EQ(q.GetOption<int>("m", "width"), 0);
  EXPECT_EQ(q.GetOption<std::string>("m", "lonely"), "lonely");
  EXPECT_EQ(q.GetOption<int>("m", "empty"), 0);
  EXPECT_TRUE(q.IsOptionExisted(1, "lonely"));
  EXPECT_FALSE(q.IsOptionExisted(7, "lonely"));
  // A missing module or key is a broken model.
  EXPECT_THROW(q.GetOption<int>("m", "nothing"), int);
  EXPECT_THROW(q.GetOption<int>("none", "a"), int);
  // Clear leaves only the global module.
  q.Clear();
  EXPECT_EQ(q.ModuleCount(), 1);
  EXPECT_FALSE(q.IsModuleExisted("m"));
}

// The given weight directory goes into global only when the file has no weightDir line of its own.
// A CRLF header keeps its '\r', so it is not recognized and its options fall into global.
TEST(CnnParser, FileGetsWeightDirFirstAndCrlfBreaksHeaders) {
  ScratchModel m("fixed_bias");
  m.Write("a.txt", "weightDir=/own\nvotes=2\n[data]\ntype=data\n");
  cnn::OptionsParser p;
  p.Parse(m.Path("a.txt"), "/given");
  EXPECT_EQ(p.GetOption<std::string>("global", "weightDir"), "/own");  // the file's own line wins

  m.Write("b.txt", "[data]\r\ntype=data\r\n");
  cnn::OptionsParser q;
  q.Parse(m.Path("b.txt"), "/given");
  EXPECT_EQ(q.GetOption<std::string>("global", "weightDir"), "/given");
  EXPECT_EQ(q.ModuleCount(), 1);  // "[data]\r" is no header
  EXPECT_EQ(q.GetOption<std::string>("global", "type"), "data\r");

  // The directory is a path: its blanks stay, where the file's lines lose theirs.
  m.Write("c.txt", "[data]\ntype = da ta\n");
  cnn::OptionsParser s;
  // The directory is stored as given: blanks, quote, tab and all.
  s.Parse(m.Path("c.txt"), "/my scans/it's\there");
  EXPECT_EQ(s.GetOption<std::string>("global", "weightDir"), "/my scans/it's\there");
  EXPECT_EQ(s.GetOption<std::string>("data", "type"), "data");

  cnn::OptionsParser r;
  try {
    // A file that cannot be opened throws the int 55.
    r.Parse(m.Path("missing.txt"), "/given");
    FAIL();
  } catch (int code) {
    EXPECT_EQ(code, 55);
  }
}

// The specific keys override the general ones. paddingStart sets left and top, and paddingEnd sets
// right and bottom. In the third case, padding=9 loses to start 1 and end 2, giving 1, 2, 1, 2.
// Keys left unset stay 0.
TEST(CnnParser, ParameterFallbacks) {
  struct Case {
    std::vector<std::string> lines;
    int window[4];   // height, width, height stride, width stride
    int padding[4];  // left, right, top, bottom
  } cases[] = {
      {{"windowSize=3", "windowStride=2"}, {3, 3, 2, 2}, {0, 0, 0, 0}},
      {{"windowHeight=3", "windowWidth=5", "windowSize=9", "heightStride=1", "widthStride=4", "windowStride=7"},
       {3, 5, 1, 4},
       {0, 0, 0, 0}},
      {{"paddingStart=1", "paddingEnd=2", "padding=9"}, {0, 0, 0, 0}, {1, 2, 1, 2}},
      {{"paddingLeft=1", "paddingRight=2", "paddingTop=3", "paddingBottom=4", "paddingStart=8"},
       {0, 0, 0, 0},
       {1, 2, 3, 4}},
      {{"padding=2"}, {0, 0, 0, 0}, {2, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines{"[pool]", "type=pool"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    cnn::OptionsParser p = Parsed(lines);
    cnn::WindowParams w;
    w.SetParams(p, 1);
    cnn::PaddingParams pad;
    pad.SetParams(p, 1);
    EXPECT_EQ(w.windowHeight, c.window[0]);
    EXPECT_EQ(w.windowWidth, c.window[1]);
    EXPECT_EQ(w.heightStride, c.window[2]);
    EXPECT_EQ(w.widthStride, c.window[3]);
    EXPECT_EQ(pad.left, c.padding[0]);
    EXPECT_EQ(pad.right, c.padding[1]);
    EXPECT_EQ(pad.top, c.padding[2]);
    EXPECT_EQ(pad.bottom, c.padding[3]);
  }
  // A first key of a group names its partners too.
  cnn::WindowParams w;
  // windowHeight alone throws, because its partner windowWidth must also be present.
  EXPECT_THROW(w.SetParams(Parsed({"[m]", "windowHeight=3"}), 1), int);
}

TEST(CnnParser, NamesAndPaths) {
  // Lists split on ';', and a trailing ';' yields an empty last name. weights is joined to the
  // weight directory with '/', and a missing biases key gives an empty string.
  cnn::OptionsParser p =
      Parsed({"weightDir=/w", "[c]", "type=conv", "inputs=a;b", "outputs=x;", "weights=cw.bin", "filters=2"});
  cnn::ConvLayerParams c;
  c.SetParams(p, 1);
  EXPECT_EQ(c.inputs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.outputs, (std::vector<std::string>{"x", ""}));
  EXPECT_EQ(c.weights, "/w/cw.bin");
  EXPECT_EQ(c.biases, "");
  EXPECT_EQ(c.filters, 2);
  EXPECT_EQ(cnn::SplitNames("", ';').size(), 0u);
  EXPECT_EQ(cnn::SplitNames(";", ';'), (std::vector<std::string>{"", ""}));
  cnn::OptionsParser bare = Parsed({"[c]", "weights=cw.bin"});
  cnn::WeightParams wp;
  wp.SetParams(bare, 1);
  EXPECT_EQ(wp.weights, "cw.bin");  // no weight directory: no prefix
}

TEST(CnnParser, WeightFiles) {
  ScratchModel m("fixed_bias");
  // The values include a negative, a zero and a tiny one, so the round trip is checked bit for
  // bit.
  const std::vector<float> values{1.5f, -2.25f, 0.0f, 3e-7f};
  m.Write("w.bin", FloatFile(values));
  // The buffer is prefilled with 9.0, so every slot is shown to be overwritten.
  std::vector<float> back(4, 9.0f);
  cnn::LoadParameters(m.Path("w.bin"), back.data(), 4);
  EXPECT_EQ(back, values);
  struct Case {
    std::string file;
    int count;
  } refused[] = {{"missing.bin", 4}, {"w.bin", 3}, {"w.bin", 5}, {"w.bin", -1}};
  for (const Case& c : refused) {
    try {
      cnn::LoadParameters(m.Path(c.file), back.data(), c.count);
      ADD_FAILURE() << c.file << " " << c.count;
    } catch (int code) {
      EXPECT_EQ(code, 55);
    }
  }
}

}  // namespace
