// Taobao shop search page: the page total from the page counter ("1/25" gives 25).
// No placeholders.
function taobaoPageCount() {
    var el = document.querySelector('.ui-page-s-len');
    if (el == null) {
        el = document.querySelector('.page-info');
    }
    var t = el.innerText;
    return t.substring(t.indexOf('/') + 1);
}
taobaoPageCount();
