// Taobao shop search page: the page counter as it reads ("2/25": page 2 of 25), or "" without one.
// No placeholders.
function taobaoPageShown() {
    var el = document.querySelector('.ui-page-s-len');
    if (el == null) {
        el = document.querySelector('.page-info');
    }
    return el == null ? '' : el.innerText;
}
taobaoPageShown();
