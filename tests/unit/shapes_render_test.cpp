// Pictures of the four shapes, lit and unlit, drawn the way the display
// window draws a frame, against reference images in tests/golden (looked at
// when they were made). The same Mesa rasteriser repeats its output exactly;
// the tolerance of 2 per channel absorbs one rounding step between paths.
#include <windows.h>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/headless/headless.h"
#include "headless_test.h"
#include "gl_support.h"
#include "saver.h"

namespace {

constexpr int kTolerance = 2;

struct ShapeCase {
  const char* name;
  void (*build)();
  bool cull;    // every shape but the open tube
  bool sphere;  // the sphere's own turns
};
const ShapeCase kShapes[] = {
    {"cube", BuildCube, true, false},
    {"plate", BuildPlate, true, false},
    {"sphere", BuildSphere, true, true},
    {"cylinder", BuildCylinder, false, false},
};

// One frame as the display window draws it, with the angles of its tenth frame.
wftest::RgbPicture DrawShape(wftest::GlTestWindow& w, const ShapeCase& shape) {
  SetupProjection(w.window);
  wftest::CompileShape(shape.build, shape.cull);
  std::vector<wftest::Turn> turns;
  if (shape.sphere) turns.push_back({23.4f, 0, 0, 1});
  turns.push_back({30.0f, 1, 0, 0});
  turns.push_back({35.0f, 0, 1, 0});
  turns.push_back({25.0f, 0, 0, 1});
  if (shape.sphere) turns.push_back({90.0f, 1, 0, 0});
  return wftest::DrawList(w, turns);
}

class ShapesRenderTest : public wftest::HeadlessTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {
 protected:
  void TearDown() override { w_.Close(); }
  wftest::GlTestWindow w_;
};

TEST_P(ShapesRenderTest, MatchesReference) {
  const ShapeCase& shape = kShapes[std::get<0>(GetParam())];
  bool lit = std::get<1>(GetParam());
  ASSERT_TRUE(w_.Open(160, 160, lit));
  wftest::RgbPicture pic = DrawShape(w_, shape);
  ASSERT_EQ(pic.width, 160);
  ASSERT_EQ(pic.height, 160);
  std::string name = std::string(shape.name) + (lit ? "_lit" : "_unlit");
  EXPECT_EQ(wftest::CheckGolden(name, pic, kTolerance), "");

  // Independent of the reference: corners are background, the centre is shape.
  for (int corner : {0, 159}) EXPECT_EQ(pic.at(corner, corner)[0], 0);
  const uint8_t* centre = pic.at(80, 80);
  EXPECT_GT(centre[0] + centre[1] + centre[2], 0);
  if (!lit) {
    // Unlit and untextured, the shape is the current colour, white.
    EXPECT_EQ(centre[0], 255);
    EXPECT_EQ(centre[2], 255);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapesRenderTest, ::testing::Combine(::testing::Range(0, 4), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(kShapes[std::get<0>(info.param)].name) +
                                  (std::get<1>(info.param) ? "Lit" : "Unlit");
                         });

// Lit, the side facing up, left and toward the viewer is brightest: the light
// sits at (-3, 5, 3) in eye coordinates whatever the shape's turn.
TEST(ShapesLighting, UpperLeftIsBrightest) {
  wftest::ResetPlatform();
  wftest::GlTestWindow w;
  ASSERT_TRUE(w.Open(160, 160, true));
  wftest::RgbPicture pic = DrawShape(w, kShapes[2]);  // the sphere shows every direction
  auto brightness = [&](int x, int y) { return pic.at(x, y)[0] + pic.at(x, y)[1] + pic.at(x, y)[2]; };
  // On screen y grows downward: upper left versus lower right of the sphere's disc.
  EXPECT_GT(brightness(60, 60), brightness(100, 100) + 60);
  EXPECT_GT(brightness(60, 60), brightness(100, 60));
  EXPECT_GT(brightness(60, 60), brightness(60, 100));
  w.Close();
}

}  // namespace
