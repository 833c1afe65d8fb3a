// Assembling the shell's start-up record.
#include "config/generated_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace qv::appcfg {

namespace {

constexpr std::string_view kUnwrap = "called `Result::unwrap()` on an `Err` value: ";
constexpr std::size_t kConfigStack = 8388608;

#ifndef QUIVENLY_CONFIG_PARENT
#define QUIVENLY_CONFIG_PARENT "/"
#endif

Result<RgbaImage> load_built_in_icon(std::uint32_t size) {
    // The closest packed size at or above the one asked for, else the largest.
    static constexpr std::pair<std::uint32_t, std::string_view> kSizes[] = {
        {16, "16x16.png"}, {24, "24x24.png"}, {32, "32x32.png"}, {48, "48x48.png"}, {64, "64x64.png"}, {256, "256x256.png"}};
    std::string_view pick = kSizes[std::size(kSizes) - 1].second;
    for (const auto& [px, name] : kSizes) {
        if (px >= size) {
            pick = name;
            break;
        }
    }
    const auto png = built_in_icons().get(pick);
    if (!png) return make_error(fmt::format("the icon {} is not packed into this program", pick));
    return decode_png_rgba(*png, size);
}

}  // namespace

Result<RgbaImage> decode_png_rgba(std::string_view png, std::uint32_t size) {
    GError* err = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
    if (loader == nullptr) {
        std::string text = err ? err->message : "no PNG loader";
        if (err) g_error_free(err);
        return make_error(text);
    }
    const bool fed = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &err) &&
                     gdk_pixbuf_loader_close(loader, &err);
    if (!fed) {
        std::string text = err ? err->message : "the PNG could not be decoded";
        if (err) g_error_free(err);
        g_object_unref(loader);
        return make_error(text);
    }
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
    GdkPixbuf* scaled = decoded ? gdk_pixbuf_scale_simple(decoded, static_cast<int>(size), static_cast<int>(size),
                                                          GDK_INTERP_BILINEAR)
                                : nullptr;
    g_object_unref(loader);
    if (scaled == nullptr) return make_error("the PNG could not be decoded");
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(scaled) ? scaled : gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
    if (rgba != scaled) g_object_unref(scaled);
    RgbaImage img;
    img.width = size;
    img.height = size;
    img.rgba.resize(static_cast<std::size_t>(size) * size * 4);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* px = gdk_pixbuf_read_pixels(rgba);
    for (std::uint32_t row = 0; row < size; ++row)
        std::copy_n(px + static_cast<std::size_t>(row) * stride, size * 4, img.rgba.data() + row * size * 4);
    g_object_unref(rgba);
    return img;
}

Result<GeneratedContext> create_generated_context(AssetStore assets, const ContextInputs& inputs) {
    BuiltInConfig cfg;
    // Identity and the one window.
    cfg.product_name = std::string(kProductName);
    cfg.version = std::string(kVersionText);
    cfg.identifier = std::string(kIdentifier);
    cfg.app.windows.push_back(main_window_settings());
    // Security and the app section.
    cfg.app.csp = std::string(kPageCsp);
    // The page's address in a development build.
    auto dev = parse_url(kDevServerUrl);
    if (!dev) return make_error(std::string(kUnwrap) + dev.error().message);
    cfg.build.dev_url = std::move(dev).value();
    cfg.build.frontend_dist = "../dist";
    // Packaging.
    cfg.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                        "icons/icon.ico"};

    GeneratedContext ctx;
    ctx.config = std::move(cfg);
    ctx.assets = std::make_shared<const AssetStore>(std::move(assets));

    const std::uint32_t size = inputs.icon_size < 1 ? 32 : inputs.icon_size;
    auto icon = inputs.icon ? inputs.icon(size) : load_built_in_icon(size);
    if (icon) {
        ctx.default_window_icon = std::move(icon).value();
    } else {
        const std::string line = fmt::format(fmt::runtime(kIconWarning), icon.error().message);
        if (inputs.warn) {
            inputs.warn(line);
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }

    auto version = parse_semver(kVersionText);
    if (!version) return make_error(std::string(kUnwrap) + version.error().message);
    ctx.package.name = std::string(kProductName);
    ctx.package.version = std::move(version).value();
    ctx.package.authors = "Quivenly";
    ctx.package.description = "Quivenly terminal client for network engineers";
    ctx.package.package_name = "quivenly";

    if (inputs.access) ctx.access_authority = inputs.access();
    ctx.config_parent = std::string(QUIVENLY_CONFIG_PARENT);
    return ctx;
}

bool run_on_sized_thread(std::size_t stack_bytes, const std::function<void()>& fn) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    auto* job = new std::function<void()>(fn);
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* f = static_cast<std::function<void()>*>(p);
            (*f)();
            delete f;
            return nullptr;
        },
        job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete job;
        return false;
    }
    pthread_join(thread, nullptr);
    return true;
}

Result<GeneratedContext> create_generated_context_on_thread(AssetStore assets, const ContextInputs& inputs) {
    std::optional<Result<GeneratedContext>> out;
    std::exception_ptr failure;
    const bool started = run_on_sized_thread(kConfigStack, [&] {
        try {
            out.emplace(create_generated_context(std::move(assets), inputs));
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (!started) return make_error(std::string(kThreadRefused));
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
}

}  // namespace qv::appcfg
