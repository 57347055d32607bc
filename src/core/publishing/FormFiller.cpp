/*
 * Fills the sell form in a browser for one listing and hands back either a stop or the publish
 * button, which it looks up but does not click. fill() runs a fixed table of steps, and
 * beginStep() checks the page before each of them. A step returns an empty optional to let the
 * next one run, or a RunStop that ends the filling. Errors travel up as Result values and become
 * stops through the run record, which may return none in a dry run so that the filling goes on.
 * The position, the detour count and the drawn pauses are members set by fill() and location(), so
 * the step methods rely on being called from there.
 */
#include "publishing/FormFiller.h"

#include "photos/PhotoPipeline.h"

#include <vector>

namespace torvela::publishing {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Draws whole seconds and widens them to milliseconds: a draw of 4 comes back as 4000 ms.
milliseconds seconds(RandomSource& rng, long long lo, long long hi) {
    return std::chrono::seconds(rng.uniformInt(lo, hi));
}

// An error after which a lookup is not tried again.
bool hopeless(const Error& error) {
    // A reached bound counts because the wait for the input has then used up its whole limit, and
    // a second attempt would spend the same time again.
    return isStopped(error) || isFatalBrowserError(error) || error.code == kBoundReached ||
           error.code == kInvalidSelector;
}

// The field's own error, or `missing` for a field that is simply not there.
Error missingUnlessRefused(const Error& error, std::string_view missing) {
    // These two keep their own code and message, since they say more than that the field is
    // absent. Whatever else went wrong is reported under the code "missing".
    if (isFatalBrowserError(error) || error.code == kInvalidSelector)
        return error;
    return makeError("missing", std::string(missing));
}

// Rests on the fatal check alone: an error which that check does not claim ends the run early
// instead of failing it.
RunEnd endFor(const Error& error) {
    return isFatalBrowserError(error) ? RunEnd::Failed : RunEnd::EndedEarly;
}

// The category's alternatives, tried in order on each pass: an XPath key (or the category boxes
// whose text holds one of `boxTexts`), whether the field pause follows the click, and what is
// printed when it fails.
struct CategoryChoice {
    const char* key;
    // Empty means that the element at `key` is itself the target; otherwise the elements at `key`
    // are candidates to be told apart by their text.
    std::vector<std::string> boxTexts;
    bool pauseAfter;
    // Null keeps a failed alternative silent: neither its error message nor this text is traced.
    const char* failText;
};

std::vector<CategoryChoice> categoryChoices(const std::string& typeTransaction) {
    // A substring match, tested first and sensitive to case: "Venta" anywhere in the text selects
    // the sale list, so "Alquiler y Venta" does too, while rent needs exactly "Alquiler".
    if (typeTransaction.find("Venta") != std::string::npos)
        return {{"sale_category", {}, false, nullptr},
                {"sale_category_second_form", {}, true, nullptr},
                {"sale_category_by_position", {}, true, nullptr},
                {"category_boxes", {"Viviendas en venta", "Inmuebles"}, true, nullptr}};
    if (typeTransaction == "Alquiler")
        return {{"rent_category", {}, true, "no encontro el elemento 1"},
                {"rent_category_by_position", {}, true, "no encontro el elemento 2"},
                {"category_boxes", {"Alquileres"}, true, nullptr}};
    // Any other text, an empty one included, is treated as a sale with a single alternative.
    return {{"sale_category", {}, true, "no encontro el elemento"}};
}

// One script click on the alternative's element, or on the first category box with its text.
Result<void> clickChoice(PageContext& page, const CategoryChoice& choice) {
    if (choice.boxTexts.empty()) {
        auto element = page.firstElement(choice.key);
        if (!element)
            return element.error();
        return page.browser.scriptClick(*element);
    }
    auto boxes = page.findAll(choice.key);
    if (!boxes)
        return boxes.error();
    // The order of the boxes outranks the order of the texts: if a box reading "Inmuebles" comes
    // before one reading "Viviendas en venta", the first is clicked although its text is listed
    // second. A box whose text cannot be read is passed over, so it does not end the search.
    for (const auto& box : *boxes) {
        auto text = page.browser.text(box);
        if (!text)
            continue;
        for (const auto& wanted : choice.boxTexts)
            if (text->find(wanted) != std::string::npos)
                return page.browser.scriptClick(box);
    }
    // Reported as an absent element, the same kind of failure a direct lookup gives, so
    // clickCategory() can handle both sorts of alternative alike.
    return makeError(std::string(browser::kNoSuchElement), "Ninguna casilla de categoría coincide");
}

} // namespace

// Keeps references to the four collaborators, so they must outlive this object.
FormFiller::FormFiller(PageContext& page, RunRecord& record, SharedStateFeed& sharedState, PhotoPipeline& photos,
                       milliseconds suggestionWait)
    : m_page(page), m_record(record), m_sharedState(sharedState), m_photos(photos), m_suggestionWait(suggestionWait) {}

FilledForm FormFiller::fill(std::size_t position, const Listing& listing, const Ad& ad) {
    m_position = position;
    // Taken once for the whole form: beginStep() compares against this value and so notices a
    // detour in whichever step it happened.
    m_detoursAtStart = m_page.detours;
    const std::string typeTransaction = listing.text("TypeTransaction");
    // One draw serves all the field pauses of this listing; filling the form again draws anew.
    m_fieldPause = seconds(m_page.rng, 3, 6);
    struct Step {
        const char* name;
        std::function<std::optional<RunStop>()> run;
    };
    // The order matters where one step prepares the next: the category field has to be opened
    // before a category can be clicked. The lambdas hold references to the arguments and the local
    // text, so they are valid only during this call.
    const Step steps[] = {
        {"Título", [&] { return title(ad); }},
        {"Precio", [&] { return price(ad); }},
        {"Campo de categoría", [&] { return categoryField(); }},
        {"Categoría", [&] { return category(typeTransaction); }},
        {"Ubicación", [&] { return location(ad.location); }},
        {"Descripción", [&] { return description(ad); }},
        {"Imágenes", [&] { return photos(listing); }},
    };
    for (const auto& step : steps) {
        if (auto stop = beginStep(step.name))
            return FilledForm{stop, std::nullopt};
        if (auto stop = step.run())
            return FilledForm{stop, std::nullopt};
    }
    // The check is repeated after the last step, so a detour during the photos is caught before
    // the button is looked up.
    if (auto stop = beginStep("Publicar"))
        return FilledForm{stop, std::nullopt};
    return publishButton();
}

// A step begins: nothing is clicked on a page that is not the form, and once the agent had to
// finish something in the browser the form is filled again from its start.
std::optional<RunStop> FormFiller::beginStep(std::string_view step) {
    // Recorded before the wait, so that the record already names this step if the wait fails, and
    // so that paused() can later read it back.
    m_record.stepTo(m_position, step);
    auto waited = m_page.waitWhileOffTrack();
    if (!waited)
        return m_record.failAt(m_position, step, waited.error(), RunEnd::Failed);
    // The end is Completed because nothing failed; the final true is `redo`, which asks the caller
    // to fill the form again.
    if (m_page.detours != m_detoursAtStart)
        return RunStop{RunEnd::Completed, std::string(step), {}, true};
    return std::nullopt;
}

// The result can be empty, in a dry run, so callers test it and must be able to carry on after a
// failure.
std::optional<RunStop> FormFiller::fail(std::string_view step, const Error& error, RunEnd end) {
    return m_record.failStep(m_position, step, error, end);
}

// As fail(), and the shared state is sent again first, as a run that ends early does.
std::optional<RunStop> FormFiller::failAndResend(std::string_view step, const Error& error, RunEnd end) {
    // Nothing is sent again after a stop, with the browser lost, or in a dry run.
    if (!isStopped(error) && !isFatalBrowserError(error) && !m_record.dryRun())
        m_sharedState.resend();
    return fail(step, error, end);
}

// Takes the step's name from the record, so it is meant for use after beginStep() has set it.
std::optional<RunStop> FormFiller::paused(milliseconds length, std::string_view label) {
    if (auto p = m_page.pacer.pause(length, label); !p)
        return m_record.failAt(m_position, m_record.step(), p.error(), RunEnd::Failed);
    return std::nullopt;
}

// Waits for the field, then pauses, clicks it, pauses, types and pauses again. The first failure
// ends the sequence, so a failed click means that nothing is typed.
Result<void> FormFiller::typeInto(const char* key, std::string_view what, milliseconds before, milliseconds afterClick,
                                  milliseconds after, const std::string& text) {
    auto field = m_page.waitForElement(key, what, m_page.bounds.fieldLimit);
    if (!field)
        return field.error();
    auto typed = [&]() -> Result<void> {
        if (auto p = m_page.pacer.pause(before, key); !p)
            return p;
        if (auto c = m_page.browser.pointerClick(*field); !c)
            return c;
        if (auto p = m_page.pacer.pause(afterClick, key); !p)
            return p;
        // A description runs to thousands of characters: most of it goes in by script, the end as keys.
        if (auto k = m_page.browser.appendText(*field, text); !k)
            return k;
        return m_page.pacer.pause(after, key);
    }();
    // Adds the field and its selector to the message but keeps the code, so callers classify the
    // error as before. Stops and fatal browser errors pass through unchanged, as they do not
    // concern this field.
    if (!typed && !isStopped(typed.error()) && !isFatalBrowserError(typed.error()))
        return makeError(typed.error().code, "No se pudo escribir en " + std::string(what) + " (selector «" + key +
                                                 "»): " + typed.error().message);
    return typed;
}

// Turns the result of typing into the step's outcome: an empty return means that fill() moves on,
// after success or after a failure the dry run has noted.
std::optional<RunStop> FormFiller::requiredField(std::string_view step, const Result<void>& typed) {
    if (typed) {
        m_record.check(step, true);
        m_page.trace("OK - " + std::string(step));
        return std::nullopt;
    }
    if (auto stop = failAndResend(step, typed.error(), endFor(typed.error())))
        return stop;
    m_page.trace("OK - " + std::string(step)); // a dry run goes on
    return std::nullopt;
}

std::optional<RunStop> FormFiller::title(const Ad& ad) {
    // With a field pause of 4 s this waits 2 s, clicks, waits 4 s and types; there is no pause
    // afterwards because the price step begins with its own.
    return requiredField("Título", typeInto("title_input", "el campo del título", 2s, m_fieldPause, 0ms, ad.title));
}

std::optional<RunStop> FormFiller::price(const Ad& ad) {
    return requiredField("Precio",
                         typeInto("price_input", "el campo del precio", m_fieldPause, 3s, m_fieldPause, ad.price));
}

std::optional<RunStop> FormFiller::description(const Ad& ad) {
    return requiredField("Descripción", typeInto("description", "el campo de la descripción", m_fieldPause,
                                                 m_fieldPause, m_fieldPause, ad.description));
}

std::optional<RunStop> FormFiller::categoryField() {
    Result<void> opened = [&]() -> Result<void> {
        auto field = m_page.firstElement("category_field");
        if (!field)
            return field.error();
        if (auto c = m_page.browser.pointerClick(*field); !c)
            return c;
        // Gives the opened list time to appear before category() looks for its entries.
        return m_page.pacer.pause(m_fieldPause, "field");
    }();
    if (opened) {
        m_record.check("Campo de categoría", true);
        return std::nullopt;
    }
    const Error& error = opened.error();
    // The message may be replaced, but the way the run ends is decided from the original error.
    return fail("Campo de categoría",
                missingUnlessRefused(error, "No se encontró el campo de categoría del formulario"), endFor(error));
}

// One pass over the alternatives: true once one was clicked.
Result<void> FormFiller::clickCategory(const std::string& typeTransaction) {
    const auto choices = categoryChoices(typeTransaction);
    return m_page.repeatUntil("la categoría del inmueble", [&]() -> Result<bool> {
        for (const auto& choice : choices) {
            Result<void> clicked = clickChoice(m_page, choice);
            if (clicked) {
                // Comes on top of the pause in category(): with a draw of 5 s, an alternative that
                // has this flag set is followed by 10 s in all.
                if (choice.pauseAfter)
                    if (auto p = m_page.pacer.pause(m_fieldPause, "field"); !p)
                        return p.error();
                return true;
            }
            // Returned at once, so that a lost browser or a malformed selector is not hidden
            // behind the next alternative. Other failures just lead on to that alternative.
            if (isFatalBrowserError(clicked.error()) || clicked.error().code == kInvalidSelector)
                return clicked.error();
            if (choice.failText) {
                m_page.trace(clicked.error().message);
                m_page.trace(choice.failText);
            }
        }
        return false;
    });
}

std::optional<RunStop> FormFiller::category(const std::string& typeTransaction) {
    if (auto chosen = clickCategory(typeTransaction); !chosen) {
        const Error& error = chosen.error();
        // Reaching the bound ends the run early; any other error that gets here fails it.
        if (auto stop = fail("Categoría", error, error.code == kBoundReached ? RunEnd::EndedEarly : RunEnd::Failed))
            return stop;
    } else {
        m_record.check("Categoría", true);
    }
    if (auto p = m_page.pacer.pause(m_fieldPause, "field"); !p)
        return RunStop{RunEnd::Stopped, "Categoría", p.error().message};
    m_page.trace("OK - Categoría");
    return std::nullopt;
}

// Has three outcomes: the first suggestion found, an empty optional when none came in time, or an
// error when looking further is pointless or the pause was cut.
Result<std::optional<browser::Element>> FormFiller::waitForSuggestion() {
    for (const char* key : {"location_suggestion", "location_typeahead_result"}) {
        // Each selector gets a full wait of its own, one after the other: with a wait of 10 s,
        // finding nothing takes about 20 s.
        const auto deadline = std::chrono::steady_clock::now() + m_suggestionWait;
        for (;;) {
            auto found = m_page.findAll(key);
            if (!found && (isFatalBrowserError(found.error()) || found.error().code == kInvalidSelector))
                return found.error();
            if (found && !found->empty())
                return std::optional<browser::Element>(found->front());
            // Tested after the lookup, so each selector is tried at least once even with a wait of
            // zero.
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            if (auto p = m_page.pacer.pause(m_page.bounds.passInterval, "suggestion", PauseKind::Poll); !p)
                return p.error();
        }
    }
    return std::optional<browser::Element>();
}

// Types the place into the location input and takes its first suggestion: true when one was
// clicked. The first attempt clicks it by script; the second, on the same input (what the first
// typed stays), by pointer.
Result<bool> FormFiller::chooseSuggestion(const std::string& place, bool again) {
    auto& b = m_page.browser;
    auto input =
        m_page.waitForElement("location_input", "el campo para escribir la ubicación", m_page.bounds.fieldLimit);
    if (!input)
        return input.error();
    // Clicks the input again before typing into it. A failure that leaves the browser usable is
    // ignored, and the typing that follows shows whether the input still works.
    if (again)
        if (auto c = b.scriptClick(*input); !c && isFatalBrowserError(c.error()))
            return c.error();
    if (auto k = b.sendKeys(*input, place); !k)
        return k.error();
    if (!again)
        if (auto p = m_page.pacer.pause(m_locationPause, "location"); !p)
            return p.error();
    auto suggestion = waitForSuggestion();
    if (!suggestion)
        return suggestion.error();
    if (!*suggestion)
        return false;
    if (!again) {
        if (auto c = b.scriptClick(**suggestion); !c)
            return c.error();
        return true;
    }
    auto c = b.pointerClick(**suggestion);
    // Short of a fatal error, a failed pointer click counts as "not chosen" and is returned as
    // false, not as an error.
    if (!c && isFatalBrowserError(c.error()))
        return c.error();
    return c.ok();
}

std::optional<RunStop> FormFiller::location(const std::string& place) {
    constexpr std::string_view kStep = "Ubicación";
    auto& b = m_page.browser;
    auto failed = [&](const Error& error) { return failAndResend(kStep, error, endFor(error)); };
    // Must be set before chooseSuggestion() runs, which uses the same pause after its first
    // typing.
    m_locationPause = seconds(m_page.rng, 3, 6);
    if (auto p = m_page.pacer.pause(m_locationPause, "location"); !p)
        return failed(p.error());

    const auto fieldLimit = m_page.bounds.fieldLimit;
    auto field = m_page.waitForElement("location_field", "el campo de ubicación", fieldLimit);
    if (!field)
        return failed(field.error());
    Result<void> opened = b.pointerClick(*field);
    if (opened)
        opened = m_page.pacer.pause(m_locationPause, "location");
    if (!opened) {
        // Only an ordinary failure falls through to the second way of opening the field: a fresh
        // lookup, in case the first element is no longer valid, and a click by script instead of
        // by pointer.
        if (isStopped(opened.error()) || isFatalBrowserError(opened.error()))
            return failed(opened.error());
        auto again = m_page.waitForElement("location_field", "el campo de ubicación", fieldLimit);
        if (!again)
            return failed(again.error());
        if (auto c = b.scriptClick(*again); !c)
            return failed(c.error());
        if (auto p = m_page.pacer.pause(m_locationPause, "location"); !p)
            return failed(p.error());
    }

    auto chosen = chooseSuggestion(place, false);
    if (!chosen && hopeless(chosen.error()))
        return failed(chosen.error());
    // An ordinary error and a plain "no suggestion" both earn the second attempt. The error test
    // comes first because `chosen` holds no value to read when it failed.
    if (!chosen || !*chosen) {
        chosen = chooseSuggestion(place, true);
        if (!chosen)
            return failed(chosen.error());
        if (auto p = m_page.pacer.pause(m_locationPause, "location"); !p)
            return failed(p.error());
    }
    // `chosen` holds a value here: either the first attempt returned true, or the second got past
    // its error check.
    if (!*chosen)
        return failed(makeError(std::string(kBoundReached),
                                "No se pudo elegir la ubicación «" + place +
                                    "»: no apareció ninguna sugerencia (selectores «location_suggestion» y "
                                    "«location_typeahead_result»)"));
    m_record.check(kStep, true);
    m_page.trace("OK - Ubicación");
    return std::nullopt;
}

std::optional<RunStop> FormFiller::photos(const Listing& listing) {
    constexpr std::string_view kStep = "Imágenes";
    auto set = m_photos.photoSet(listing);
    if (!set)
        return m_record.failAt(m_position, kStep, set.error(), RunEnd::Failed);
    // Separate from the field pause and drawn once per listing. It follows each photo and is
    // repeated after the last: three photos at 12 s make 4 pauses, 48 s in all.
    const milliseconds photoPause = seconds(m_page.rng, 10, 15);
    for (const auto& photo : *set) {
        auto uploaded = m_page.repeatUntil("el campo de fotos", [&]() -> Result<bool> {
            // Looked up afresh for each photo and each try, so no element is carried over from an
            // earlier upload.
            auto input = m_page.firstElement("photo_input");
            if (!input) {
                m_page.trace("no encontro el elemento");
                return input.error();
            }
            if (auto sent = m_page.browser.uploadFile(*input, photo); !sent)
                return sent.error();
            return true;
        });
        if (!uploaded) {
            const RunEnd end = uploaded.error().code == kBoundReached ? RunEnd::EndedEarly : RunEnd::Failed;
            if (auto stop = fail(kStep, uploaded.error(), end))
                return stop;
            break; // a dry run notes it and goes on
        }
        if (auto stop = paused(photoPause, "photo"))
            return stop;
    }
    if (auto stop = paused(photoPause, "photo"))
        return stop;
    // A listing without photos passes this step, but no check is entered for it.
    if (!set->empty())
        m_record.check(kStep, true);
    m_page.trace("OK - Imágenes");
    return std::nullopt;
}

FilledForm FormFiller::publishButton() {
    constexpr std::string_view kStep = "Publicar";
    auto button = m_page.firstElement("publish_button");
    // A dry run records whether the button was found, marks the listing as checked and returns
    // neither a stop nor a button, so the caller has nothing to click.
    if (m_record.dryRun()) {
        m_record.check(kStep, button.ok(), button ? std::string() : button.error().message);
        m_record.listing(m_position).status = ListingStatus::Checked;
        return {};
    }
    if (!button)
        return FilledForm{failAndResend(kStep,
                                        missingUnlessRefused(button.error(), "No se encontró el botón de publicar"),
                                        endFor(button.error())),
                          std::nullopt};
    // Only the exact value "true" counts as disabled; if the attribute cannot be read, the button
    // is taken as enabled.
    if (auto disabled = m_page.browser.attribute(*button, "aria-disabled"); disabled && *disabled == "true")
        return FilledForm{failAndResend(kStep,
                                        makeError("limit", "Facebook desactivó el botón de publicar (límite de "
                                                           "publicaciones de la cuenta); se deja de publicar por hoy"),
                                        RunEnd::EndedEarly),
                          std::nullopt};
    // The click is left to the caller.
    return FilledForm{std::nullopt, *button};
}

} // namespace torvela::publishing
