// A surface picture the character cannot show (cut short, not a PNG, empty): the user is
// told once which picture of which ghost, and the ghost's default picture takes its place.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <string>

#include "frontend/draggable_image_view.h"
#include "frontend/surface_pictures.h"
#include "frontend_fixture.h"

namespace ostrelle {
namespace {

using test::FrontEndHost;

void cutInHalf(const std::filesystem::path& file) {
  const std::string bytes = test::readFile(file);
  test::writeFile(file, bytes.substr(0, bytes.size() / 2));
}

// Every posted report has arrived.
void settleReports() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(BrokenSurface, IsToldOnceByGhostAndFileAndTheDefaultPictureStandsIn) {
  FrontEndHost host;
  const std::vector<std::string> surfaces = host.host().shell()->surfaces();
  cutInHalf(surfaces[1]);
  test::writeFile(surfaces[2], "not a picture\n");
  test::writeFile(surfaces[3], "");
  DraggableImageView* view = host.image().imageView();
  for (const int id : {1, 2, 3}) {
    SCOPED_TRACE(surfaces[id]);
    for (int again = 0; again < 2; ++again) {
      host.image().setSurfaceId_(id);
      EXPECT_EQ(view->imagePath(), surfaces[0]);
      EXPECT_FALSE(view->image().isNull());
      EXPECT_FALSE(view->pictureShape().isEmpty());
    }
  }
  settleReports();
  ASSERT_EQ(host.errors().size(), 3u);
  for (int id : {1, 2, 3}) {
    const std::string& said = host.errors()[static_cast<std::size_t>(id - 1)];
    EXPECT_NE(said.find("トヴァニ"), std::string::npos) << said;
    EXPECT_NE(said.find(std::filesystem::path(surfaces[id]).filename().string()), std::string::npos)
        << said;
    EXPECT_NE(said.find("surface0000.png を表示します"), std::string::npos) << said;
  }
}

TEST(BrokenSurface, ABrokenDefaultGivesWayToTheNextPictureAndNoPictureToADrawnStandIn) {
  FrontEndHost host("sk-test", [](const std::filesystem::path& resources) {
    cutInHalf(resources / "ghosts/tovani/shell/surface0000.png");
  });
  settleReports();
  const std::vector<std::string> surfaces = host.host().shell()->surfaces();
  DraggableImageView* view = host.image().imageView();
  EXPECT_EQ(view->imagePath(), surfaces[1]);
  ASSERT_EQ(host.errors().size(), 1u);
  EXPECT_NE(host.errors()[0].find("surface0000.png を読み込めませんでした"), std::string::npos)
      << host.errors()[0];

  // Nothing of the shell reads: the character stays visible and reachable all the same.
  for (const std::string& surface : surfaces) test::writeFile(surface, "");
  host.image().setSurfaceId_(2);
  EXPECT_EQ(view->imagePath(), "");
  EXPECT_EQ(view->image().toImage().size(), SurfacePictures::standIn().size());
  EXPECT_FALSE(view->pictureShape().isEmpty());
  settleReports();
  ASSERT_EQ(host.errors().size(), 2u);
  EXPECT_NE(host.errors()[1].find("表示できる絵がありません"), std::string::npos)
      << host.errors()[1];
}

}  // namespace
}  // namespace ostrelle
