// Pinduoduo page-list script: the products the search page was delivered with
// (window.rawData...ssrListData.list) as {"item":[{goods_name, goods_id,
// price_info, sales, mall_id}]}. goods_id and mall_id keep the page's own
// value (the reader takes them as JSON text). The salesTip rules turn
// "已拼10万+件" into 100000, "已拼1.2万+件" into 12000+, "已拼356件" into 356,
// and a tip without "已拼" into '0'. A page without the list throws, which
// the caller sees as an empty value.
// No placeholders.
function pddPageList() {
    var list = window.rawData.stores.store.data.ssrListData.list;
    var item = [];
    for (var i = 0; i < list.length; i++) {
        var e = list[i];
        var tip = String(e.salesTip);
        var sales;
        if (tip.indexOf('已拼') != -1) {
            if (tip.indexOf('.') == -1) {
                sales = tip.replace('已拼', '').replace('.', '').replace('件', '')
                           .replace('万', '0000').replace('+', '');
            } else {
                sales = tip.replace('已拼', '').replace('.', '').replace('件', '')
                           .replace('万', '000');
            }
        } else {
            sales = '0';
        }
        item.push({
            goods_name: e.goodsName,
            goods_id: e.goodsID,
            price_info: e.priceInfo,
            sales: sales,
            mall_id: e.mallEntrance.mall_id
        });
    }
    return {item: item};
}
pddPageList();
