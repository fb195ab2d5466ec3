/*
 * Exposes camera settings to Python as value classes, together with two enums, a reader for
 * settings files and the engines' constants. bindSettings creates the enums first, because the
 * classes bound after them use enum members as default arguments and the helpers look members up
 * through the two global pointers. Enum values cross the border as ints: the argument helpers turn
 * Python values into C++ enums, and getters and reprs turn them back. settingsArgument lets a
 * caller accept either a CameraSettings or a path, and files() tells which file that choice names.
 */
#include "SettingsBinding.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include <pybind11/stl.h>

#include "EngineSupport.h"
#include "ResultTypes.h"
#include "qv_ar_engine/EngineConstants.h"

namespace qvpy {
namespace {

using Settings = qvar::CameraSettings;

// The HeightDatum and EarthModel enums, created at import.
PyObject* gHeightDatum = nullptr;
// Null until bindSettings has run; the reprs, getters and argument helpers below call through
// these pointers.
PyObject* gEarthModel = nullptr;

// Python's shortest repr of a float, which reads back to the same value.
std::string decimal(double value) { return py::repr(py::float_(value)).cast<std::string>(); }

// "HeightDatum.ELLIPSOID": an enum member as the module spells it.
std::string memberName(PyObject* type, int value) {
    // Calling an enum type with a value looks the member up, and a value without a member raises
    // ValueError.
    const py::object member = py::handle(type)(value);
    return py::handle(type).attr("__name__").cast<std::string>() + "." + member.attr("name").cast<std::string>();
}

// The reprs spell out the keyword arguments of the constructors, so the text can be read as a call
// that builds an equal object.
std::string imageRepr(const Settings::Image& image) {
    return "CameraImage(width=" + std::to_string(image.width) + ", height=" + std::to_string(image.height) + ")";
}

std::string sensorRepr(const Settings::Sensor& sensor) {
    return "CameraSensor(width=" + decimal(sensor.width) + ", height=" + decimal(sensor.height) +
           ", angle_of_view=" + decimal(sensor.angleOfView) + ")";
}

// The file name goes through Python's own repr, which adds the quotes and escapes backslashes and
// quotes inside the name.
std::string modelRepr(const Settings::ElevationModel& model) {
    return "ElevationModel(file=" + py::repr(py::str(model.file)).cast<std::string>() +
           ", datum=" + memberName(gHeightDatum, static_cast<int>(model.datum)) + ")";
}

// The enum type accepts a member or its plain value, so both are allowed as arguments. The cast to
// the C++ enum relies on this lookup having refused other numbers.
qvar::HeightDatum datumArgument(const py::object& datum) {
    const py::object member = py::handle(gHeightDatum)(datum);  // ValueError for another value
    return static_cast<qvar::HeightDatum>(member.cast<int>());
}

qvar::EarthModel earthArgument(const py::object& earth) {
    const py::object member = py::handle(gEarthModel)(earth);  // ValueError for another value
    return static_cast<qvar::EarthModel>(member.cast<int>());
}

Settings readSettings(const py::object& path);

}  // namespace

// Names one file at most: the path when no settings object was given, otherwise the elevation
// raster if there is one. A raster mentioned inside a settings file is not listed, since the file
// is not read here.
std::vector<std::string> SettingsArgument::files() const {
    if (!settings) {
        return {path};
    }
    if (settings->elevationModel) {
        return {settings->elevationModel->file};
    }
    return {};
}

// Fills either `settings` or `path`, and files() tells the two cases apart by whether `settings`
// is set. The settings are copied, so later changes to the Python object do not reach the result.
SettingsArgument settingsArgument(const py::object& argument) {
    SettingsArgument result;
    if (py::isinstance<Settings>(argument)) {
        result.settings = argument.cast<Settings>();
        return result;
    }
    result.path = pathArgument(argument);
    return result;
}

namespace {

// The path is converted before GilRelease begins, because that step works on a Python object. The
// result and the error text are plain C++ values, which carry the outcome out of the inner block.
Settings readSettings(const py::object& path) {
    const std::string file = pathArgument(path);
    Settings settings;
    std::string failure;
    // A flag of its own, so that an exception with an empty message still counts as a failure.
    bool read = false;
    {
        GilRelease release;
        try {
            settings = qvar::readCameraSettings(file);
            read = true;
        } catch (const std::invalid_argument& error) {
            failure = error.what();
        }
    }
    if (!read) {
        // Has to leave by an exception: if it returned, the default settings would be handed out
        // as if they had been read.
        raiseConstructionError(failure, {file});
    }
    return settings;
}

}  // namespace

void bindSettings(py::module_& module) {
    py::list datums;
    // The values come from the C++ enum itself, which is what makes the int casts in both
    // directions agree.
    datums.append(py::make_tuple("MEAN_SEA_LEVEL", static_cast<int>(qvar::HeightDatum::kMeanSeaLevel)));
    datums.append(py::make_tuple("ELLIPSOID", static_cast<int>(qvar::HeightDatum::kEllipsoid)));
    // Keeping only the pointer of a temporary is enough, because addIntEnum leaves a reference
    // that is not dropped.
    gHeightDatum = addIntEnum(module, "HeightDatum", datums,
                              "What the heights of an elevation model measure from: MEAN_SEA_LEVEL (the EGM96 "
                              "geoid) or ELLIPSOID (WGS 84).")
                       .ptr();

    py::list earths;
    earths.append(py::make_tuple("FLAT", static_cast<int>(qvar::EarthModel::kFlat)));
    earths.append(py::make_tuple("ELLIPSOID", static_cast<int>(qvar::EarthModel::kEllipsoid)));
    gEarthModel = addIntEnum(module, "EarthModel", earths,
                             "The shape of the Earth the engines compute on: FLAT, a flat local frame around "
                             "the camera (the default); ELLIPSOID, the WGS 84 ellipsoid in Earth-centred "
                             "coordinates (always taken with an elevation model).")
                      .ptr();

    py::class_<Settings::Image> image(module, "CameraImage",
                                      "The image the camera delivers: width and height in pixels (the settings "
                                      "file's pixel size element). Immutable; build a new one to change it.");
    // Width and height are stored as given, with no range check at this point.
    image.def(py::init([](int width, int height) { return Settings::Image{width, height}; }), py::arg("width"),
              py::arg("height"), "width and height in pixels.");
    // Properties without a setter make the object immutable from Python.
    image.def_property_readonly("width", [](const Settings::Image& i) { return i.width; }, "pixels");
    image.def_property_readonly("height", [](const Settings::Image& i) { return i.height; }, "pixels");
    image.def("__repr__", &imageRepr);
    // With is_operator, comparing to an object of another type yields NotImplemented, so Python
    // answers False for == instead of raising TypeError.
    image.def("__eq__", [](const Settings::Image& a, const Settings::Image& b) {
        return a.width == b.width && a.height == b.height;
    }, py::is_operator());

    py::class_<Settings::Sensor> sensor(module, "CameraSensor",
                                        "The camera's sensor and lens (the settings file's frame size element and angle of view): "
                                        "width and height in millimetres, angle_of_view the horizontal angle of "
                                        "view across the sensor width in degrees. Immutable.");
    sensor.def(py::init([](double width, double height, double angleOfView) {
                   return Settings::Sensor{width, height, angleOfView};
               }),
               py::arg("width"), py::arg("height"), py::arg("angle_of_view"),
               "width and height in millimetres, angle_of_view in degrees.");
    sensor.def_property_readonly("width", [](const Settings::Sensor& s) { return s.width; }, "millimetres");
    sensor.def_property_readonly("height", [](const Settings::Sensor& s) { return s.height; }, "millimetres");
    sensor.def_property_readonly("angle_of_view", [](const Settings::Sensor& s) { return s.angleOfView; },
                                 "horizontal, across the sensor width, degrees");
    sensor.def("__repr__", &sensorRepr);
    // The numbers are compared exactly, without a tolerance. A sensor holding NaN is not equal
    // even to itself.
    sensor.def("__eq__", [](const Settings::Sensor& a, const Settings::Sensor& b) {
        return a.width == b.width && a.height == b.height && a.angleOfView == b.angleOfView;
    }, py::is_operator());

    py::class_<Settings::ElevationModel> model(module, "ElevationModel",
                                               "The elevation model that rays meet instead of the reference "
                                               "ground plane (the settings file's ElevationModel): file, any "
                                               "raster GDAL opens (a relative name is taken relative to the "
                                               "working folder); datum, a HeightDatum. Immutable.");
    // The default is evaluated while the class is being bound, so HeightDatum must exist by then.
    // The text given to arg_v is what the signature in the help shows for it.
    model.def(py::init([](const py::object& file, const py::object& datum) {
                  // Braces evaluate from left to right, so a bad file argument is reported before
                  // a bad datum.
                  return Settings::ElevationModel{pathArgument(file), datumArgument(datum)};
              }),
              py::arg("file"),
              py::arg_v("datum", py::handle(gHeightDatum).attr("MEAN_SEA_LEVEL"), "HeightDatum.MEAN_SEA_LEVEL"),
              "file, a str or os.PathLike; datum, a HeightDatum (MEAN_SEA_LEVEL by default).");
    model.def_property_readonly("file", [](const Settings::ElevationModel& m) { return m.file; }, "the raster");
    // Looks the member up again on each access; enum members are single objects, so a test with
    // `is` works on the result.
    model.def_property_readonly(
        "datum",
        [](const Settings::ElevationModel& m) { return py::handle(gHeightDatum)(static_cast<int>(m.datum)); },
        "a HeightDatum");
    model.def("__repr__", &modelRepr);
    // File names are compared as text, so two spellings of the same path count as different.
    model.def("__eq__", [](const Settings::ElevationModel& a, const Settings::ElevationModel& b) {
        return a.file == b.file && a.datum == b.datum;
    }, py::is_operator());

    // Bound after its three part classes, so that pybind11 can write their Python names into the
    // constructor's signature.
    py::class_<Settings> settings(module, "CameraSettings",
                                  "One camera description in memory, for create_2d_ar_engine and "
                                  "create_marker_engine instead of a settings file: image (a CameraImage), "
                                  "sensor (a CameraSensor), elevation_model (an ElevationModel), earth (an "
                                  "EarthModel, the file's Earth element). A part left "
                                  "None keeps the camera's initial value (zero sizes, zero focal length), "
                                  "exactly as a settings file without that element; without an elevation model "
                                  "rays meet the reference ground plane. read_camera_settings reads a file into "
                                  "one. The engine copies the value: changing it later changes no engine.");
    // The parts can be given by keyword only. The conversions from pybind11/stl.h turn None into
    // an empty optional, so an omitted part and an explicit None mean the same.
    settings.def(py::init([](std::optional<Settings::Image> image, std::optional<Settings::Sensor> sensor,
                             std::optional<Settings::ElevationModel> elevationModel, const py::object& earth) {
                     Settings value;
                     value.image = std::move(image);
                     value.sensor = std::move(sensor);
                     value.elevationModel = std::move(elevationModel);
                     // Raises ValueError for an unknown earth, in which case no settings object is
                     // created.
                     value.earth = earthArgument(earth);
                     return value;
                 }),
                 py::kw_only(), py::arg("image") = py::none(), py::arg("sensor") = py::none(),
                 py::arg("elevation_model") = py::none(),
                 py::arg_v("earth", py::handle(gEarthModel).attr("FLAT"), "EarthModel.FLAT"),
                 "Each part a value or None; earth an EarthModel.");
    // Unlike its parts, the settings object can be changed: assigning None empties the optional
    // again.
    settings.def_readwrite("image", &Settings::image, "a CameraImage or None");
    settings.def_readwrite("sensor", &Settings::sensor, "a CameraSensor or None");
    settings.def_readwrite("elevation_model", &Settings::elevationModel, "an ElevationModel or None");
    // Converted by hand in both directions, because the Python enum is made with enum.IntEnum and
    // is no type that pybind11 maps to qvar::EarthModel. A refused value leaves the old one in
    // place.
    settings.def_property(
        "earth", [](const Settings& s) { return py::handle(gEarthModel)(static_cast<int>(s.earth)); },
        [](Settings& s, const py::object& earth) { s.earth = earthArgument(earth); },
        "an EarthModel (ELLIPSOID is taken whenever an elevation model is given)");
    // A part is dereferenced only after its test. Settings with just a 1920 by 1080 image give
    // "CameraSettings(image=CameraImage(width=1920, height=1080), sensor=None,
    // elevation_model=None, earth=EarthModel.FLAT)".
    settings.def("__repr__", [](const Settings& s) {
        return "CameraSettings(image=" + (s.image ? imageRepr(*s.image) : std::string("None")) +
               ", sensor=" + (s.sensor ? sensorRepr(*s.sensor) : std::string("None")) +
               ", elevation_model=" + (s.elevationModel ? modelRepr(*s.elevationModel) : std::string("None")) +
               ", earth=" + memberName(gEarthModel, static_cast<int>(s.earth)) + ")";
    });
    settings.def("__eq__", [](const Settings& a, const Settings& b) {
        // Presence is compared first: if only one side has an image, the && stops before either is
        // dereferenced. If neither has one, !a.image makes them equal, and only when both have one
        // are the sizes compared. Sensors and models follow the same pattern.
        const bool images = a.image.has_value() == b.image.has_value() &&
                            (!a.image || (a.image->width == b.image->width && a.image->height == b.image->height));
        const bool sensors =
            a.sensor.has_value() == b.sensor.has_value() &&
            (!a.sensor || (a.sensor->width == b.sensor->width && a.sensor->height == b.sensor->height &&
                           a.sensor->angleOfView == b.sensor->angleOfView));
        const bool models = a.elevationModel.has_value() == b.elevationModel.has_value() &&
                            (!a.elevationModel || (a.elevationModel->file == b.elevationModel->file &&
                                                   a.elevationModel->datum == b.elevationModel->datum));
        return images && sensors && models && a.earth == b.earth;
    }, py::is_operator());

    // The call guard keeps one ModuleCall alive for the whole of readSettings, including the
    // stretch in which GilRelease is active.
    module.def("read_camera_settings", &readSettings, py::call_guard<ModuleCall>(), py::arg("path"),
               "Reads a camera settings file into a CameraSettings, by the rules the engines read it with (the "
               "elevation model's file comes back resolved against the settings file's folder). "
               "FileNotFoundError when the file does not exist, OSError when it cannot be opened, ValueError "
               "when it holds what the library refuses.");

    // The engines' fixed numbers, the very values they use.
    module.attr("ROLL_LIMIT_DEGREES") = qvar::kRollLimitDegrees;
    // Each number is converted to a Python object at import, so rebinding one of these names in
    // Python does not change what the C++ code uses.
    module.attr("GIMBAL_YAW_LIMIT_DEGREES") = qvar::kGimbalYawLimitDegrees;
    module.attr("OFF_NADIR_LIMIT_DEGREES") = qvar::kOffNadirLimitDegrees;
    module.attr("DATASET_HEIGHT_OFFSET_METRES") = qvar::kDatasetHeightOffsetMetres;
    module.attr("GROUND_PLANE_HEIGHT_METRES") = qvar::kGroundPlaneHeightMetres;
}

}  // namespace qvpy
