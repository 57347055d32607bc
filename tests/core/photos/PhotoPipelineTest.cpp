/*
 * Runs the photo pipeline against a local TLS server and inspects what reaches the output folder.
 * The fixture builds the served files once for the suite, while each test gets its own server,
 * folder, random generator and request log. Routes stand for the ways a download can go: normal,
 * without a length, stalled, trickling, or answered with an error. Tests then look at the returned
 * paths, the decoded files and the order of requests, and some call the re-encoding step directly
 * on a file they wrote. The last ones cover random names, the command line and the limits read
 * from settings.
 */
#include "photos/PhotoPipeline.h"
#include "inventory/Listing.h"
#include "photos/ImageProcessing.h"
#include "photos/Vips.h"
#include "util/Settings.h"

#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace torvela;
using vips::VImage;

namespace {

// Encodes in memory and hands back the bytes as a string. libvips allocates the buffer and the
// caller must release it with g_free, so the bytes are copied out first. The option list is
// consumed by the call and must not be used again.
std::string encode(const VImage& image, const char* suffix, vips::VOption* options = nullptr) {
    void* buffer = nullptr;
    size_t length = 0;
    image.write_to_buffer(suffix, &buffer, &length, options);
    std::string out(static_cast<char*>(buffer), length);
    g_free(buffer);
    return out;
}

VImage colourful(int width, int height) {
    VImage x = VImage::xyz(width, height);
    VImage r = (x[0] * (255.0 / width)).cast(VIPS_FORMAT_UCHAR);
    VImage g = (x[1] * (255.0 / height)).cast(VIPS_FORMAT_UCHAR);
    // The sum reaches 2,798 in the 1600 x 1200 picture; the remainder keeps it within a byte and
    // makes a repeating sawtooth instead of a clipped, flat area.
    VImage b = ((x[0] + x[1]) % 256).cast(VIPS_FORMAT_UCHAR);
    return VImage::bandjoin(std::vector<VImage>{r, g, b})
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::string jpeg(int width, int height) {
    return encode(colourful(width, height), ".jpg");
}

struct Decoded {
    std::string loader;
    int width = 0, height = 0, bands = 0;
};

// Identifies a file by its content, whatever its extension. The loader nickname has a suffix for
// buffers, as in "jpegload_buffer", which is why tests compare only the start of it. A file
// without a loader gives an empty name and zero sizes.
Decoded decode(const std::filesystem::path& file) {
    std::string bytes = test::readFile(file);
    const char* loaderClass = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    const char* loader = loaderClass ? vips_nickname_find(g_type_from_name(loaderClass)) : nullptr;
    if (!loader)
        return {};
    // The image refers to the string's memory without copying it, so it must not outlive bytes;
    // only plain numbers leave this function.
    VImage image = VImage::new_from_buffer(bytes.data(), bytes.size(), "");
    return {loader, image.width(), image.height(), image.bands()};
}

} // namespace

// Shared setup for the tests that need the server. The output folder is created before each test,
// and pipeline() makes a pipeline that trusts the server's certificate and writes there.
class PhotoPipelineTest : public ::testing::Test {
protected:
    // The served files, made once for the whole suite.
    static void SetUpTestSuite() {
        ASSERT_TRUE(ensureVips());
        auto& files = m_files;
        files["/p/4x3.jpg"] = jpeg(1600, 1200);
        files["/p/600x400.jpg"] = jpeg(600, 400);
        // PNG bytes under a .jpg path, later sent as image/jpeg: both name and content type
        // disagree with the data.
        files["/p/palette.jpg"] =
            encode(colourful(300, 200), ".png", VImage::option()->set("palette", true)->set("bitdepth", 8));
        files["/p/page.jpg"] = "<html><body>Not found</body></html>";
        // Widths run from 40 to 59, so no two of these photos are identical.
        for (int i = 0; i < 20; ++i)
            files["/p/n" + std::to_string(i) + ".jpg"] = jpeg(40 + i, 30);
    }

    void SetUp() override {
        auto& s = m_server.server();
        // Runs ahead of routing for each request, so paths that end in a 404 are logged too.
        // Returning Unhandled lets the normal routes answer. Requests arrive on server threads,
        // hence the lock.
        s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(req.path);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // set_content sends the body with a Content-Length, which is what gives the pipeline its
        // size hint. A path containing "missing" gets a 404.
        s.Get(R"(/p/.*)", [](const httplib::Request& req, httplib::Response& res) {
            auto it = m_files.find(req.path);
            if (it == m_files.end() || req.path.find("missing") != std::string::npos) {
                res.status = 404;
                res.set_content("<html>404</html>", "text/html");
                return;
            }
            res.set_content(it->second, "image/jpeg");
        });
        s.Get("/chunked/photo.jpg", [](const httplib::Request&, httplib::Response& res) {
            const std::string& body = m_files.at("/p/4x3.jpg");
            // The provider is called again with the number of bytes sent so far, and sends blocks
            // of 64 KiB. A body of 150,000 bytes goes out at offsets 0, 65,536 and 131,072, and
            // the third call ends it. Chunked sending carries no Content-Length. The captured
            // reference stays valid because the map is static.
            res.set_chunked_content_provider("image/jpeg", [&body](size_t offset, httplib::DataSink& sink) {
                if (offset < body.size())
                    sink.write(body.data() + offset, std::min<size_t>(body.size() - offset, 64 * 1024));
                if (offset + 64 * 1024 >= body.size())
                    sink.done();
                return true;
            });
        });
        s.Get("/slow/photo.jpg", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("image/jpeg", [](size_t, httplib::DataSink& sink) {
                // No body byte comes for 2.5 seconds, longer than the one-second stall limit that
                // the timeout test sets.
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                sink.write("\xff\xd8", 2);
                sink.done();
                return true;
            });
        });
        s.Get("/bound/error500.jpg", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500; // a real photo behind an error status is still an error
            res.set_content(m_files.at("/p/n1.jpg"), "image/jpeg");
        });
        s.Get("/bound/trickle.jpg", [](const httplib::Request&, httplib::Response& res) {
            // The first byte goes out at once, then one every half second, so the 600 bytes would
            // take about five minutes. The transfer therefore stays open, with a partial file on
            // disk, until the client gives up; write then returns false and the provider ends.
            res.set_chunked_content_provider("image/jpeg", [](size_t offset, httplib::DataSink& sink) {
                if (offset > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                if (offset >= 600) {
                    sink.done();
                    return true;
                }
                return sink.write("\xff", 1);
            });
        });
        // All routes are registered before the server starts, so no request can meet a half-filled
        // routing table.
        m_server.start();
        std::filesystem::create_directories(m_out);
    }

    // Every file left in the photo folder, whatever its name.
    std::vector<std::string> leftInFolder() const {
        std::vector<std::string> out;
        // One test calls this from a second thread while the pipeline creates and removes files.
        // With an error code, a failing step ends the listing with what was gathered instead of
        // throwing.
        std::error_code ec;
        for (std::filesystem::directory_iterator it(m_out, ec), end; !ec && it != end; it.increment(ec))
            out.push_back(it->path().filename().string());
        return out;
    }

    // The base URL already ends in a slash, so the path's leading one is dropped.
    std::string url(const std::string& path) const { return m_server.baseUrl() + path.substr(1); }

    PhotoPipeline pipeline(std::string linkImages = {}, PhotoOptions options = {}) {
        return PhotoPipeline(HttpClient(m_server.caFile().string()), m_out, std::move(linkImages), m_rng, options);
    }

    // The photos actually downloaded, in order (each is requested twice: size probe, then download).
    std::vector<std::string> downloads(bool probed = true) {
        // A log of probe n0, get n0, probe n1, get n1 yields entries 1 and 3. The pairing holds
        // only while each photo makes exactly two requests; with probed false the whole log is
        // returned, for runs where that is not so.
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (size_t i = probed ? 1 : 0; i < m_requests.size(); i += probed ? 2 : 1)
            out.push_back(m_requests[i]);
        return out;
    }

    // The members below are initialised in this order: the server's folder and the output folder
    // are both derived from m_dir, so it has to come first.
    test::TempDir m_dir;
    test::TlsServer m_server{m_dir.path() / "tls"};
    std::filesystem::path m_out = m_dir.path() / "propiedades";
    // Maps request path to body. Server threads read it without the mutex, which works because it
    // is filled before a server starts. Tests that use operator[] must name an existing key, since
    // an unknown one would be inserted.
    static inline std::map<std::string, std::string> m_files;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    // The fixed seed makes each test's draws repeatable, so checks on random sizes and orders do
    // not change from run to run.
    MersenneRandom m_rng{42};
};

TEST_F(PhotoPipelineTest, ThreePhotosAreAllKeptInOrderUnderOneFreshName) {
    // The group number is a string here and a plain number in other tests; a listing accepts both.
    Json record = {
        {"id_mls", "1-23"}, {"id_grupo", "5"}, {"imagenes", {url("/p/n0.jpg"), url("/p/n1.jpg"), url("/p/n2.jpg")}}};
    auto p = pipeline();
    auto paths = p.photoSet(Listing::fromJson(record).value());
    ASSERT_TRUE(paths) << paths.error().message;
    ASSERT_EQ(paths->size(), 3u);
    EXPECT_EQ(downloads(), (std::vector<std::string>{"/p/n0.jpg", "/p/n1.jpg", "/p/n2.jpg"}));
    // The stem may itself contain "-", but only the last one can be followed by digits and ".jpg",
    // so the second group is the photo's position, counted from 1.
    const std::regex name(R"(([A-Za-z0-9_-]{8,14})-([0-9]+)\.jpg)");
    std::set<std::string> bases;
    for (size_t i = 0; i < 3; ++i) {
        std::smatch m;
        std::string file = (*paths)[i].filename().string();
        ASSERT_TRUE(std::regex_match(file, m, name)) << file;
        EXPECT_EQ(m[2].str(), std::to_string(i + 1));
        bases.insert(m[1].str());
        EXPECT_EQ((*paths)[i].parent_path(), m_out);
    }
    // One distinct stem means that the three files differ only in their position number.
    EXPECT_EQ(bases.size(), 1u);

    // the next listing gets another name
    auto again = p.photoSet(Listing::fromJson(record).value());
    ASSERT_TRUE(again);
    EXPECT_NE((*again)[0].filename(), (*paths)[0].filename());
}

TEST_F(PhotoPipelineTest, ChoiceTakesFiveToEightDifferentEntriesInRandomOrder) {
    std::vector<std::string> twenty;
    for (int i = 0; i < 20; ++i)
        twenty.push_back("e" + std::to_string(i));
    auto p = pipeline();
    std::set<size_t> sizes;
    std::set<std::string> seen;
    bool shuffled = false;
    // Two hundred draws are enough for all four sizes, each of the twenty entries and at least one
    // unsorted order to turn up. Each single draw must also be free of repeats, which the set size
    // shows.
    for (int run = 0; run < 200; ++run) {
        auto chosen = p.choosePhotos(twenty);
        sizes.insert(chosen.size());
        EXPECT_EQ(std::set<std::string>(chosen.begin(), chosen.end()).size(), chosen.size());
        seen.insert(chosen.begin(), chosen.end());
        // The digits are compared as numbers because as text "e10" would sort before "e2".
        shuffled = shuffled || !std::is_sorted(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) {
                       return std::stoi(a.substr(1)) < std::stoi(b.substr(1));
                   });
    }
    EXPECT_EQ(sizes, (std::set<size_t>{5, 6, 7, 8}));
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_TRUE(shuffled);
    std::vector<std::string> five(twenty.begin(), twenty.begin() + 5);
    // With five entries there is nothing to choose: they come back complete and in their given
    // order.
    EXPECT_EQ(p.choosePhotos(five), five);
    EXPECT_TRUE(p.choosePhotos({}).empty());

    // and over the network: twenty photos give five to eight different downloads
    std::vector<std::string> urls;
    for (int i = 0; i < 20; ++i)
        urls.push_back(url("/p/n" + std::to_string(i) + ".jpg"));
    auto paths = p.photoSet(Listing::fromJson({{"id_mls", "9"}, {"id_grupo", 3}, {"imagenes", urls}}).value());
    ASSERT_TRUE(paths);
    // choosePhotos made no requests, so the log holds this photo set alone, as pairs of probe and
    // download.
    auto fetched = downloads();
    EXPECT_GE(paths->size(), 5u);
    EXPECT_LE(paths->size(), 8u);
    EXPECT_EQ(fetched.size(), paths->size());
    EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.end()).size(), fetched.size());
}

TEST_F(PhotoPipelineTest, PhotosAreResizedKeepingProportionsWithTheWidthRoundedDown) {
    auto p = pipeline();
    auto paths = p.fetchPhotos({url("/p/4x3.jpg"), url("/p/600x400.jpg"), url("/p/palette.jpg")}, 5);
    ASSERT_TRUE(paths);
    ASSERT_EQ(paths->size(), 3u);
    // These are the sources' proportions: 1600 x 1200, 600 x 400 and 300 x 200. The two smaller
    // ones are enlarged, since the height must land between 890 and 900 in each case.
    const std::pair<int, int> ratios[] = {{4, 3}, {3, 2}, {3, 2}};
    std::set<int> heights;
    for (size_t i = 0; i < 3; ++i) {
        Decoded d = decode((*paths)[i]);
        EXPECT_EQ(d.loader.rfind("jpegload", 0), 0u) << i;
        EXPECT_EQ(d.bands, 3) << i;
        EXPECT_GE(d.height, 890);
        EXPECT_LE(d.height, 900);
        // Integer division drops the fraction just as the resizing must: height 895 at 4:3 is
        // 1193.33 and gives 1193, and height 891 at 3:2 is 1336.5 and gives 1336.
        EXPECT_EQ(d.width, d.height * ratios[i].first / ratios[i].second) << i;
        heights.insert(d.height);
    }
    // the fraction is dropped: heights that are not multiples of 3 (or 2) exist among many draws
    for (int i = 0; i < 30; ++i) {
        auto file = m_out / "again.jpg";
        // The photo is replaced in place, so the original is written again before each draw.
        test::writeFile(file, m_files["/p/4x3.jpg"]);
        ASSERT_EQ(prepareListingPhoto(file, 1000, m_rng), PhotoOutcome::Resized);
        Decoded d = decode(file);
        EXPECT_EQ(d.width, d.height * 4 / 3);
        heights.insert(d.height);
    }
    // Only 11 heights are possible, from 890 to 900; more than five of them must appear among the
    // 33 draws.
    EXPECT_GT(heights.size(), 5u);
}

TEST_F(PhotoPipelineTest, PalettePngServedAsJpegBecomesRgbJpeg) {
    const std::string& png = m_files["/p/palette.jpg"];
    ASSERT_EQ(png.substr(1, 3), "PNG");
    // In a PNG the colour type is byte 25: 8 bytes of signature, 4 of length, 4 of chunk name, 8
    // of width and height, and 1 of bit depth come before it. Type 3 is a palette.
    ASSERT_EQ(static_cast<int>(png[25]), 3) << "the fixture must be a palette PNG";
    auto paths = pipeline().fetchPhotos({url("/p/palette.jpg")}, 7);
    ASSERT_TRUE(paths);
    ASSERT_EQ(paths->size(), 1u);
    Decoded d = decode(paths->front());
    EXPECT_EQ(d.loader.rfind("jpegload", 0), 0u);
    EXPECT_EQ(d.bands, 3);
    EXPECT_EQ(d.width, d.height * 3 / 2);
}

TEST_F(PhotoPipelineTest, WithoutContentLengthThePhotoIsUploadedExactlyAsDownloaded) {
    auto paths = pipeline().fetchPhotos({url("/chunked/photo.jpg")}, 5);
    ASSERT_TRUE(paths);
    ASSERT_EQ(paths->size(), 1u);
    // Without a length the photo gets no size hint, and then the downloaded bytes must stay
    // untouched.
    EXPECT_EQ(test::readFile(paths->front()), m_files["/p/4x3.jpg"]);
    EXPECT_EQ(downloads(false).size(), 2u); // size probe and download

    // group 9 does not probe: its hint is always there, so the same photo is resized
    auto group9 = pipeline(m_server.baseUrl()).fetchPhotos({"chunked/photo.jpg"}, 9);
    ASSERT_TRUE(group9);
    ASSERT_EQ(group9->size(), 1u);
    EXPECT_LE(decode(group9->front()).height, 900);
    // Two requests came from the group 5 run; group 9 adds just its download.
    EXPECT_EQ(downloads(false).size(), 3u);
}

TEST_F(PhotoPipelineTest, A404LeavesAGapInTheNumbering) {
    std::vector<std::string> six = {url("/p/n0.jpg"), url("/p/missing.jpg"), url("/p/n2.jpg"),
                                    url("/p/n3.jpg"), url("/p/n4.jpg"),      url("/p/n5.jpg")};
    auto paths = pipeline().fetchPhotos(six, 5);
    ASSERT_TRUE(paths);
    std::vector<std::string> suffixes;
    for (const auto& p : *paths) {
        std::string name = p.filename().string();
        // The search runs from the end because the random stem may contain a "-" too.
        suffixes.push_back(name.substr(name.rfind('-')));
    }
    EXPECT_EQ(suffixes, (std::vector<std::string>{"-1.jpg", "-3.jpg", "-4.jpg", "-5.jpg", "-6.jpg"}));
    // nothing was written for the missing photo
    std::string missing = (*paths)[0].string();
    // The first path returned is position 1, so changing its number gives the name the missing
    // photo would have had.
    missing.replace(missing.rfind("-1.jpg"), 6, "-2.jpg");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// An error status or a body that is not an image never stays under a photo name (group 1 once
// kept its error pages as .jpg files) and so is never uploaded; the next photo is still fetched.
TEST_F(PhotoPipelineTest, ErrorAnswersAndBodiesThatAreNotImagesAreNeverKept) {
    struct Case {
        const char* name;
        std::string path;
        long long group;
    } cases[] = {
        {"404 page, group 1", "/p/missing.jpg", 1},         {"500 with a JPEG body, group 1", "/bound/error500.jpg", 1},
        {"500 with a JPEG body", "/bound/error500.jpg", 5}, {"web page answered 200, group 1", "/p/page.jpg", 1},
        {"web page answered 200", "/p/page.jpg", 5},
    };
    for (const auto& c : cases) {
        // An emptied folder lets the exact comparison below cover this case alone.
        std::filesystem::remove_all(m_out);
        std::filesystem::create_directories(m_out);
        auto paths = pipeline().fetchPhotos({url(c.path), url("/p/n1.jpg")}, c.group);
        ASSERT_TRUE(paths) << c.name << ": " << paths.error().message;
        ASSERT_EQ(paths->size(), 1u) << c.name;
        // The good photo is second in the list, so "-2" shows that the run went on after the bad
        // answer and kept the numbering by position.
        EXPECT_NE(paths->front().filename().string().find("-2.jpg"), std::string::npos) << c.name;
        EXPECT_EQ(leftInFolder(), std::vector<std::string>{paths->front().filename().string()}) << c.name;
    }
}

// A stop abandons the download under way within about a second and removes its partial file.
TEST_F(PhotoPipelineTest, AStopEndsTheRunAndLeavesNoPartialFile) {
    std::stop_source stop;
    PhotoOptions options;
    options.lowSpeedTime = std::chrono::seconds(1); // the size probe gives up quickly; the download is then stopped
    // Long enough not to be what ends the run; the trickling photo itself would last about 300
    // seconds.
    options.deadline = std::chrono::seconds(60);
    options.stop = stop.get_token();
    std::atomic<bool> sawPart{false};
    std::thread stopper([&] {
        // Polls for at most 400 x 25 ms = 10 seconds. The stop is requested even if no partial
        // file was seen, so a failure is reported instead of the test waiting on.
        for (int i = 0; i < 400 && !sawPart; ++i) {
            for (const auto& name : leftInFolder())
                if (name.ends_with(".part"))
                    sawPart = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto paths = pipeline({}, options).fetchPhotos({url("/bound/trickle.jpg"), url("/p/n1.jpg")}, 5);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_TRUE(sawPart) << "the download never started";
    // A stop fails the whole call, unlike a bad photo, which is only skipped.
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error().code, "stopped");
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_TRUE(leftInFolder().empty());
}

TEST_F(PhotoPipelineTest, FetchErrorsStopGroup9OnlyAndGroup1TimesOut) {
    // a port where nobody listens
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 asks the system for a free port, and getsockname then tells which one it gave. Once
    // the socket is closed, nothing listens there and connections are refused.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(sock);
    std::string refused = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    // For group 9 a failed connection is an error of the whole call. The group 5 run below meets
    // the same refused port, skips that photo and still returns the second.
    auto group9 = pipeline(refused).fetchPhotos({"a.jpg"}, 9);
    ASSERT_FALSE(group9);
    EXPECT_EQ(group9.error().code, "photo");

    auto group5 = pipeline().fetchPhotos({refused + "a.jpg", url("/p/n1.jpg"), ""}, 5);
    ASSERT_TRUE(group5);
    ASSERT_EQ(group5->size(), 1u);
    EXPECT_NE(group5->front().filename().string().find("-2.jpg"), std::string::npos);

    PhotoOptions quick;
    // One second against the 2.5 seconds of silence on the slow route: the first photo is dropped
    // and the second keeps number 2.
    quick.group1.stallTimeout = std::chrono::seconds(1);
    auto group1 = pipeline({}, quick).fetchPhotos({url("/slow/photo.jpg"), url("/p/n1.jpg")}, 1);
    ASSERT_TRUE(group1);
    ASSERT_EQ(group1->size(), 1u);
    EXPECT_NE(group1->front().filename().string().find("-2.jpg"), std::string::npos);
}

TEST_F(PhotoPipelineTest, ProcessingKeepsColourProfileAndOrientationButDropsCameraMetadata) {
    VipsBlob* profile = nullptr;
    ASSERT_EQ(vips_profile_load("srgb", &profile, nullptr), 0);
    size_t profileLength = 0;
    const void* profileData = vips_blob_get(profile, &profileLength);
    // The bytes are copied before the blob is released, because profileData points into it.
    const std::string icc(static_cast<const char*>(profileData), profileLength);
    vips_area_unref(VIPS_AREA(profile));

    // The copy gives an image of its own to attach metadata to, leaving the source image alone.
    VImage photo = colourful(800, 600).copy();
    photo.set("exif-ifd0-ImageDescription", "Calle 10 # 20-30");
    photo.set(VIPS_META_ORIENTATION, 6);
    vips_image_set_blob_copy(photo.get_image(), VIPS_META_ICC_NAME, icc.data(), icc.size());
    std::string bytes = encode(photo, ".jpg");
    {
        // Confirms that the input really carries the metadata; otherwise its absence from the
        // output would prove nothing.
        VImage check = VImage::new_from_buffer(bytes.data(), bytes.size(), "");
        ASSERT_NE(check.get_typeof("exif-data"), 0u) << "the fixture must carry EXIF";
        ASSERT_EQ(check.get_int(VIPS_META_ORIENTATION), 6);
    }
    auto file = m_out / "exif.jpg";
    test::writeFile(file, bytes);
    ASSERT_EQ(prepareListingPhoto(file, 1000, m_rng), PhotoOutcome::Resized);
    std::string out = test::readFile(file);
    // Searching the raw bytes finds the description in whatever metadata block it might have
    // survived.
    EXPECT_EQ(out.find("Calle 10"), std::string::npos);
    VImage processed = VImage::new_from_buffer(out.data(), out.size(), "");
    EXPECT_LE(processed.height(), 900);
    // The orientation stays as a tag and the pixels are not turned, so the height limit applies to
    // the rows as stored.
    EXPECT_EQ(processed.get_int(VIPS_META_ORIENTATION), 6);
    ASSERT_NE(processed.get_typeof(VIPS_META_ICC_NAME), 0u);
    size_t length = 0;
    const void* kept = processed.get_blob(VIPS_META_ICC_NAME, &length);
    EXPECT_EQ(std::string(static_cast<const char*>(kept), length), icc);

    // no size hint: the photo is an image but stays exactly as downloaded
    test::writeFile(file, bytes);
    EXPECT_EQ(prepareListingPhoto(file, std::nullopt, m_rng), PhotoOutcome::KeptAsDownloaded);
    EXPECT_EQ(test::readFile(file), bytes);
}

// Grey and CMYK keep their mode; a progressive JPEG is read like any other; a JPEG that ends early
// or breaks after its pixels cannot be re-encoded and is uploaded as it came.
TEST_F(PhotoPipelineTest, JpegsOfEveryKindAreReencodedOrLeftAsTheyCame) {
    const std::string plain = jpeg(640, 480);
    // The fourth band just repeats red; only the band count and the CMYK mode matter here.
    VImage cmyk = VImage::bandjoin(std::vector<VImage>{colourful(640, 480), colourful(640, 480)[0]})
                      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
    // a second frame header after the pixels, which libjpeg refuses once it has read them
    const std::string secondFrame("\xff\xc0\x00\x0b\x08\x01\xe0\x02\x80\x01\x01\x11\x00\xff\xd9", 15);
    // The last two bytes are the JPEG end marker. They are removed so that the extra header is met
    // before the end of the image.
    const std::string brokenTail = plain.substr(0, plain.size() - 2) + secondFrame;
    // The band count matters only for resized photos; the kept ones leave the loop before it is
    // compared.
    struct Case {
        const char* name;
        std::string bytes;
        PhotoOutcome outcome;
        int bands;
    } cases[] = {
        {"grey",
         encode(colourful(640, 480)[1].copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W)), ".jpg"),
         PhotoOutcome::Resized, 1},
        {"cmyk", encode(cmyk, ".jpg"), PhotoOutcome::Resized, 4},
        {"progressive", encode(colourful(640, 480), ".jpg", VImage::option()->set("interlace", true)),
         PhotoOutcome::Resized, 3},
        {"truncated", plain.substr(0, plain.size() * 2 / 3), PhotoOutcome::KeptAsDownloaded, 0},
        {"broken after the pixels", brokenTail, PhotoOutcome::KeptAsDownloaded, 0},
    };
    for (const auto& c : cases) {
        auto file = m_out / "kind.jpg";
        test::writeFile(file, c.bytes);
        ASSERT_EQ(prepareListingPhoto(file, 1000, m_rng), c.outcome) << c.name;
        if (c.outcome == PhotoOutcome::KeptAsDownloaded) {
            // Re-encoding fails partway for these inputs, so the file must not be touched until
            // the new picture is complete.
            EXPECT_EQ(test::readFile(file), c.bytes) << c.name;
            continue;
        }
        Decoded d = decode(file);
        EXPECT_EQ(d.loader.rfind("jpegload", 0), 0u) << c.name;
        EXPECT_EQ(d.bands, c.bands) << c.name;
        EXPECT_GE(d.height, 890) << c.name;
        EXPECT_EQ(d.width, d.height * 4 / 3) << c.name;
    }
}

TEST(RandomName, LengthAndPoolWithDoubledVowelsAndDigits) {
    MersenneRandom rng(5);
    std::set<size_t> lengths;
    std::map<char, int> counts;
    for (int i = 0; i < 20000; ++i) {
        std::string name = randomFileStem(rng);
        lengths.insert(name.size());
        // 20,000 names of at least 8 characters give no fewer than 160,000 samples, enough for the
        // frequency ratios below to settle within their tolerance.
        for (char c : name)
            ++counts[c];
    }
    EXPECT_EQ(lengths, (std::set<size_t>{8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(counts.size(), 64u); // 52 letters, 10 digits, "_" and "-"
    // Together with the count of 64, this membership check shows that each allowed character
    // occurs and no other does.
    for (auto [c, n] : counts)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') << c;
    // "a" and "7" stand twice in the pool, "b" and "_" once
    double ratioVowel = static_cast<double>(counts['a']) / counts['b'];
    double ratioDigit = static_cast<double>(counts['7']) / counts['_'];
    EXPECT_NEAR(ratioVowel, 2.0, 0.25);
    EXPECT_NEAR(ratioDigit, 2.0, 0.25);
}

TEST_F(PhotoPipelineTest, CommandLinePrintsThePathsObtained) {
    // Runs the real program through the shell and returns its exit status and output lines. The
    // variables point it at the test's folder and certificate and at a settings file that this
    // test does not create, which keeps the user's own settings out. Error output is discarded, so
    // each line read is a printed path.
    auto run = [&](const Json& listing, const std::string& extra) {
        test::writeFile(m_dir / "listing.json", listing.dump());
        std::string command = "XDG_DATA_HOME='" + m_dir.path().string() + "' TORVELA_SETTINGS='" +
                              (m_dir / "none.json").string() + "' TORVELA_CA_BUNDLE='" + m_server.caFile().string() +
                              "' '" TORVELA_CLI_PATH "' photos '" + (m_dir / "listing.json").string() + "' --out '" +
                              (m_dir / "cli").string() + "' " + extra + " 2>/dev/null";
        std::pair<int, std::vector<std::string>> result;
        std::FILE* pipe = ::popen(command.c_str(), "r");
        char line[4096];
        while (pipe && std::fgets(line, sizeof line, pipe)) {
            std::string text(line);
            result.second.push_back(text.substr(0, text.find('\n')));
        }
        // pclose waits for the program to end. A pipe that could not be opened, or a program
        // killed by a signal, gives -1, which matches none of the expected statuses.
        int raw = pipe ? ::pclose(pipe) : -1;
        result.first = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return result;
    };
    auto [status, lines] =
        run({{"id_mls", "5-1"}, {"id_grupo", 5}, {"imagenes", {url("/p/n0.jpg"), url("/p/missing.jpg")}}}, "");
    // A missing photo in group 5 does not fail the command: it exits with 0 and prints the one
    // path obtained.
    ASSERT_EQ(status, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(std::filesystem::path(lines[0]).parent_path(), m_dir / "cli");
    EXPECT_LE(decode(lines[0]).height, 900);

    // Group 9 lists relative paths, which are joined to the address given with --link-images.
    auto [status9, lines9] = run({{"id_mls", "X-9"}, {"id_grupo", "9"}, {"imagenes", {"p/n1.jpg", "p/n2.jpg"}}},
                                 "--link-images '" + m_server.baseUrl() + "'");
    EXPECT_EQ(status9, 0);
    EXPECT_EQ(lines9.size(), 2u);
    // group 9 with nothing to fetch from: the run stops
    EXPECT_EQ(
        run({{"id_mls", "X-9"}, {"id_grupo", 9}, {"imagenes", {"p/n1.jpg"}}}, "--link-images 'https://127.0.0.1:1/'")
            .first,
        1);
}

TEST(PhotoOptions, TheBoundsComeFromTheSettingsAndABadOneIsNamed) {
    Settings settings;
    // The four values all differ, so a setting stored in the wrong field would show.
    settings.set("photo_max_bytes", "8388608");
    settings.set("photo_deadline_s", "6");
    settings.set("photo_low_speed_bytes", "2048");
    settings.set("photo_low_speed_s", "2");
    auto options = PhotoOptions::fromSettings(settings);
    ASSERT_TRUE(options) << options.error().message;
    EXPECT_EQ(options->maxBytes, 8388608);
    EXPECT_EQ(options->deadline, std::chrono::seconds(6));
    EXPECT_EQ(options->lowSpeedBytes, 2048);
    EXPECT_EQ(options->lowSpeedTime, std::chrono::seconds(2));
    // Once kept the default without a word; now the key is named.
    for (const char* key : {"photo_max_bytes", "photo_deadline_s", "photo_low_speed_bytes", "photo_low_speed_s"}) {
        // A fresh copy for each round keeps exactly one value bad, so the key named in the message
        // must be that one.
        Settings bad = settings;
        bad.set(key, "-5");
        auto refused = PhotoOptions::fromSettings(bad);
        ASSERT_FALSE(refused) << key;
        EXPECT_NE(refused.error().message.find(key), std::string::npos) << refused.error().message;
    }
}
